#include "ui/dialogs.h"

namespace zelk::ui {

// The desktop's own opener; the agent does not wait for the browser.
base::Error openURL(const std::string& url) {
  platform::ProcessSpec launch;
  launch.program = "xdg-open";
  launch.args = {url};
  launch.stdout_mode = platform::Stdio::kNull;
  launch.stderr_mode = platform::Stdio::kNull;
  auto proc = platform::Process::Start(launch);
  return proc.ok() ? base::Error() : proc.err();
}

}  // namespace zelk::ui
