// The agent's own facts about the computer, one implementation per platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::sysinfo {

extern const std::string_view kOS;    // "windows" / "linux"
extern const std::string_view kArch;  // "amd64", ...

// Empty when it cannot be read.
std::string hostName();
// The account the agent runs under (Windows: DOMAIN\user); empty when unknown.
std::string accountName();
// Logical processors this process may run on.
int64_t usableCores();

}  // namespace zelk::sysinfo
