// Facts about the agent process's own environment that child processes and
// remote operations start from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::platform {

// The user's home folder (Linux: $HOME, else the password database; Windows: %USERPROFILE%).
base::Result<std::string> UserHomeDir();

// The full path of the running program; empty when it cannot be determined.
std::string ProgramPath();

// Linux: the first executable file of that name in a folder of PATH. Empty
// entries (the agent's working folder) are skipped.
std::optional<std::string> LookPath(std::string_view name);

}  // namespace zelk::platform
