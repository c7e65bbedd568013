#include "files/mode.h"

namespace zelk::files {

namespace {

bool NameSurrogate(uint32_t tag) { return (tag & 0x20000000) != 0; }

}  // namespace

bool WinIsFolder(uint32_t attrs, uint32_t reparse_tag) {
  if (!(attrs & kAttrDirectory)) return false;
  return !((attrs & kAttrReparsePoint) && NameSurrogate(reparse_tag));
}

std::string WinModeText(uint32_t attrs, uint32_t reparse_tag) {
  bool folder = WinIsFolder(attrs, reparse_tag);
  std::string out;
  if (folder) out += 'd';
  if (attrs & kAttrReparsePoint) {
    if (reparse_tag == kTagSymlink) {
      out += 'L';
    } else if (reparse_tag == kTagAFUnix) {
      out += 'S';
    } else if (reparse_tag != kTagDedup) {
      out += '?';
    }
  }
  if (out.empty()) out = "-";
  std::string triplet = (attrs & kAttrReadOnly) ? "r-" : "rw";
  triplet += folder ? 'x' : '-';
  return out + triplet + triplet + triplet;
}

}  // namespace zelk::files
