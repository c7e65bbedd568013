#include "platform/powershell.h"
#include "ui/dialogs.h"

namespace zelk::ui {

// The shell's URL handler through rundll32; the agent does not wait for the browser.
base::Error openURL(const std::string& url) {
  platform::ProcessSpec spec;
  spec.program = platform::system32("rundll32.exe");
  spec.args = {"url.dll,FileProtocolHandler", url};
  spec.stdout_mode = platform::Stdio::kNull;
  spec.stderr_mode = platform::Stdio::kNull;
  spec.no_console = true;
  auto proc = platform::Process::Start(spec);
  return proc.ok() ? base::Error() : proc.err();
}

}  // namespace zelk::ui
