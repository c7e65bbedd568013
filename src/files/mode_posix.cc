#include <sys/stat.h>

#include "files/mode.h"

namespace zelk::files {

std::string PosixModeText(uint32_t m) {
  std::string out;
  if (S_ISDIR(m)) out += 'd';
  if (S_ISLNK(m)) out += 'L';
  if (S_ISBLK(m) || S_ISCHR(m)) out += 'D';
  if (S_ISFIFO(m)) out += 'p';
  if (S_ISSOCK(m)) out += 'S';
  if (m & S_ISUID) out += 'u';
  if (m & S_ISGID) out += 'g';
  if (S_ISCHR(m)) out += 'c';
  if (m & S_ISVTX) out += 't';
  if (out.empty()) out = "-";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) out += (m & (0400u >> i)) ? rwx[i] : '-';
  return out;
}

}  // namespace zelk::files
