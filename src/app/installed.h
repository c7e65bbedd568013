// The install and jump sub-commands; each returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace zelk::app {

int runInstall(const std::vector<std::string>& args);
int runJump(const std::vector<std::string>& args);

}  // namespace zelk::app
