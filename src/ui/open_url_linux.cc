#include "ui/dialogs.h"

namespace zelk::ui {

// The desktop's own opener; the agent does not wait for the browser.
base::Error openURL(const std::string& url) {
  platform::ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args = {url};
  spec.stdout_mode = platform::Stdio::kNull;
  spec.stderr_mode = platform::Stdio::kNull;
  auto proc = platform::Process::Start(spec);
  return proc.ok() ? base::Error() : proc.err();
}

}  // namespace zelk::ui
