// The mode text of a listing entry: type letters (or "-") and nine permission
// characters.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::files {

// Windows attribute bits and reparse tags the mode text looks at.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kTagSymlink = 0xA000000C;
inline constexpr uint32_t kTagMountPoint = 0xA0000003;
inline constexpr uint32_t kTagAFUnix = 0x80000023;
inline constexpr uint32_t kTagDedup = 0x80000013;

// A folder: the directory attribute without being a name surrogate (symbolic
// links and junctions are name surrogates).
bool WinIsFolder(uint32_t attrs, uint32_t reparse_tag);

// Letters d, L (symbolic link), S (AF_UNIX socket), ? (other reparse point; a
// deduplicated file reads as plain), then rw-/r-- triplets with x for folders.
std::string WinModeText(uint32_t attrs, uint32_t reparse_tag);

// From a POSIX st_mode, with the letters of the usual long listing form:
// d, L (symbolic link), D (device), p (named pipe), S (socket), u (setuid),
// g (setgid), c (character device), t (sticky). Linux only.
std::string PosixModeText(uint32_t st_mode);

}  // namespace zelk::files
