// Facts about the agent process's own environment that child processes and
// remote operations start from.
#pragma once

#include <string>

#include "base/error.h"

namespace zelk::platform {

// The user's home folder (Linux: $HOME, else the password database; Windows: %USERPROFILE%).
base::Result<std::string> UserHomeDir();

// The full path of the running program; empty when it cannot be determined.
std::string ProgramPath();

}  // namespace zelk::platform
