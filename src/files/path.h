// Path rules of both platforms as plain text functions (so each can be tested
// anywhere), and `native` for the running one.
#pragma once

#include <string>
#include <string_view>

namespace zelk::files {

namespace winpath {
inline constexpr char kSep = '\\';
// Drive letter, colon and a slash or backslash (C:\x), or a UNC path (\\server\share).
// Paths in the device and raw namespaces (\\.\pipe\x, \\?\GLOBALROOT\..., \??\C:\x)
// are not file paths: they count as not absolute.
bool IsAbs(std::string_view p);
// A path in the device or raw namespace: \\.\ , \\?\ or \??\ (either slash) at its start.
bool IsDevicePath(std::string_view p);
// The form the system takes without a length limit and without turning names such
// as COM1 or NUL into devices: \\?\C:\x, \\?\UNC\server\share\x. p must be absolute;
// it is cleaned first (the prefix turns off the system's own cleaning).
std::string Extended(std::string_view p);
// Forward slashes become backslashes; ".", ".." and doubled separators are resolved.
std::string Clean(std::string_view p);
// The folder holding p (cleaned); a drive or share root gives itself.
std::string Dir(std::string_view p);
std::string Join(std::string_view dir, std::string_view name);
}  // namespace winpath

namespace posixpath {
inline constexpr char kSep = '/';
bool IsAbs(std::string_view p);
inline bool IsDevicePath(std::string_view) { return false; }
std::string Clean(std::string_view p);
std::string Dir(std::string_view p);
std::string Join(std::string_view dir, std::string_view name);
}  // namespace posixpath

#ifdef _WIN32
namespace native = winpath;
#else
namespace native = posixpath;
#endif

// The folder containing path, as listings report it.
inline std::string parent(std::string_view path) { return native::Dir(path); }

}  // namespace zelk::files
