// Path rules of both platforms as plain text functions (so each can be tested
// anywhere), and `native` for the running one.
#pragma once

#include <string>
#include <string_view>

namespace zelk::files {

namespace winpath {
inline constexpr char kSep = '\\';
// Drive letter, colon and a slash or backslash (C:\x), or a UNC path (\\server\share).
bool IsAbs(std::string_view p);
// Forward slashes become backslashes; ".", ".." and doubled separators are resolved.
std::string Clean(std::string_view p);
// The folder holding p (cleaned); a drive or share root gives itself.
std::string Dir(std::string_view p);
std::string Join(std::string_view dir, std::string_view name);
}  // namespace winpath

namespace posixpath {
inline constexpr char kSep = '/';
bool IsAbs(std::string_view p);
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
