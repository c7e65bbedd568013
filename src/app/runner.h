// The start-up state shared by the attended flows.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"

namespace zelk::ui {
class UI;
}

namespace zelk::app {

struct runner {
  ui::UI* u = nullptr;
  base::Logger log;
  std::string dir;
  std::string exe;  // empty when it cannot be determined
  std::string serverURL;
  std::vector<std::string> pins;
  std::string key;  // the 64-byte Ed25519 private key
  std::string terms;
};

struct AttendedOptions {
  std::string code, resume;
};

// The attended start-up flow; on every way out it disarms the resume marker and quits the interface.
void startupFlow(runner& r, const AttendedOptions& opts);

}  // namespace zelk::app
