#include "app/installed.h"

#include <cstdio>

namespace zelk::app {

// Unattended access is not part of this build yet; say so plainly instead of
// falling through to the attended mode.
int runInstall(const std::vector<std::string>&) {
  std::fprintf(stderr, "zelk-agent: install is not available in this build\n");
  return 1;
}

int runJump(const std::vector<std::string>&) {
  std::fprintf(stderr, "zelk-agent: jump is not available in this build\n");
  return 1;
}

}  // namespace zelk::app
