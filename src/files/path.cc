#include "files/path.h"

#include <vector>

namespace zelk::files {

namespace {

// Resolves "." and ".." and drops empty parts; the result has no leading
// separator. Above the root ".." vanishes; in a relative path it stays.
std::string CleanParts(std::string_view rest, char sep, bool is_sep(char), bool rooted) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) j++;
    std::string_view part = rest.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

bool WinSep(char c) { return c == '\\' || c == '/'; }
bool PosixSep(char c) { return c == '/'; }

bool DriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Length of the volume: "C:" or "\\server\share"; 0 when there is none.
size_t WinVolumeLen(std::string_view p) {
  if (DriveLetter(p)) return 2;
  if (p.size() < 5 || !WinSep(p[0]) || !WinSep(p[1]) || WinSep(p[2])) return 0;
  size_t host_end = 2;
  while (host_end < p.size() && !WinSep(p[host_end])) host_end++;
  if (host_end + 1 >= p.size() || WinSep(p[host_end + 1])) return 0;
  size_t share_end = host_end + 1;
  while (share_end < p.size() && !WinSep(p[share_end])) share_end++;
  return share_end;
}

}  // namespace

namespace winpath {

bool IsDevicePath(std::string_view p) {
  if (p.size() >= 4 && WinSep(p[0]) && WinSep(p[1]) && (p[2] == '.' || p[2] == '?') && WinSep(p[3])) return true;
  return p.size() >= 4 && WinSep(p[0]) && p[1] == '?' && p[2] == '?' && WinSep(p[3]);
}

bool IsAbs(std::string_view p) {
  if (IsDevicePath(p)) return false;
  size_t vol = WinVolumeLen(p);
  if (vol == 0) return false;
  if (vol > 2) return true;  // UNC
  return p.size() > 2 && WinSep(p[2]);
}

std::string Clean(std::string_view p) {
  size_t vol = WinVolumeLen(p);
  std::string out(p.substr(0, vol));
  for (char& c : out) c = c == '/' ? '\\' : c;
  std::string_view rest = p.substr(vol);
  if (vol > 2 && rest.empty()) return out;  // \\server\share
  if (rest.empty() || !WinSep(rest[0])) {
    std::string cleaned = CleanParts(rest, '\\', WinSep, false);  // C:x or a relative path
    return out + (cleaned.empty() ? "." : cleaned);
  }
  return out + '\\' + CleanParts(rest, '\\', WinSep, true);
}

std::string Dir(std::string_view p) {
  std::string c = Clean(p);
  size_t vol = WinVolumeLen(c);
  size_t last = c.rfind('\\');
  if (last == std::string::npos || last < vol) return c;
  if (last == vol) return c.substr(0, vol + 1);  // the root: C:\ or \\server\share\ .
  return c.substr(0, last);
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || !WinSep(out.back())) out += '\\';
  out += name;
  return out;
}

std::string Extended(std::string_view p) {
  if (!IsAbs(p)) return std::string(p);
  std::string c = Clean(p);
  if (DriveLetter(c)) return "\\\\?\\" + c;
  return "\\\\?\\UNC\\" + c.substr(2);  // \\server\share\x
}

}  // namespace winpath

namespace posixpath {

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string Clean(std::string_view p) {
  if (IsAbs(p)) return "/" + CleanParts(p, '/', PosixSep, true);
  std::string cleaned = CleanParts(p, '/', PosixSep, false);
  return cleaned.empty() ? "." : cleaned;
}

std::string Dir(std::string_view p) {
  std::string c = Clean(p);
  size_t last = c.rfind('/');
  if (last == std::string::npos) return ".";
  if (last == 0) return "/";
  return c.substr(0, last);
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace posixpath

}  // namespace zelk::files
