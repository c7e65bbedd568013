// Settings fixed when the agent is built (CMake cache variables), never read from a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::buildinfo {

// Seven hexadecimal digits of the source revision, "-dirty" appended for a modified tree.
std::string_view Version();
// The product version of the top CMakeLists ("0.3.0"); Windows shows it with Version() in the
// program's properties.
std::string_view ProductVersion();
std::string_view ServerURL();
// The built-in pin list: the build's pin text split on ",", entries trimmed, empty ones dropped.
std::vector<std::string> PinList();
std::string_view OrgName();
// Every install code starts with this (six characters, the last an underscore).
std::string_view InstallCodePrefix();
// Development builds honour -server and -pin instead of refusing them.
bool DevBuild();

std::vector<std::string> SplitPins(std::string_view text);

}  // namespace zelk::buildinfo
