#include "platform/powershell.h"
#include "ui/window_script.h"

namespace zelk::ui {

// Windows PowerShell in single-threaded apartment mode (Windows Forms needs
// it), the script passed only encoded on the command line.
base::Result<std::unique_ptr<platform::Process>> startWindowScript(const WindowScript& script, const EnvVars& env,
                                                                   platform::Stdio in, platform::Stdio out,
                                                                   platform::Stdio err) {
  platform::ProcessSpec spec;
  spec.program = platform::PowerShellPath();
  spec.args = platform::PowerShellArgs(script.text, /*sta=*/true);
  spec.env = env;
  spec.stdin_mode = in;
  spec.stdout_mode = out;
  spec.stderr_mode = err;
  spec.no_console = true;
  return platform::Process::Start(spec);
}

}  // namespace zelk::ui
