#include "platform/powershell.h"
#include "ui/texts.h"
#include "ui/window_script.h"

namespace zelk::ui {

// Windows PowerShell in single-threaded apartment mode (Windows Forms needs
// it), the script on a pipe of its own behind the fixed bootstrap.
base::Result<std::unique_ptr<platform::Process>> startWindowScript(const WindowScript& script, const EnvVars& env,
                                                                   platform::Stdio in, platform::Stdio out,
                                                                   platform::Stdio err) {
  platform::ProcessSpec launch = platform::PowerShellLaunch(platform::PowerShellPath(), script.text, /*sta=*/true);
  for (const auto& [name, value] : env) launch.env.emplace_back(name, scriptText(value));
  launch.stdin_mode = in;
  launch.stdout_mode = out;
  launch.stderr_mode = err;
  return platform::Process::Start(launch);
}

}  // namespace zelk::ui
