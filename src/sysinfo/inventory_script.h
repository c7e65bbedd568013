// The Windows inventory script: queries WMI/CIM and a few PowerShell modules
// and prints one compact JSON object (the winInfo of wininfo.cc).
#pragma once

#include <string_view>

namespace zelk::sysinfo {

extern const std::string_view kInventoryScript;

}  // namespace zelk::sysinfo
