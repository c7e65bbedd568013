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
  // powershell.exe declares no DPI awareness, so Windows would stretch every
  // form's bitmap at 125-200 %. The compatibility layer makes the process DPI
  // aware before its first window (the scripts scale their layouts); it needs
  // no code in the script, where a call into user32 would need a compiled
  // declaration at every start.
  launch.env.emplace_back("__COMPAT_LAYER", "HighDpiAware");
  for (const auto& [name, value] : env) launch.env.emplace_back(name, scriptText(value));
  launch.stdin_mode = in;
  launch.stdout_mode = out;
  launch.stderr_mode = err;
  launch.ends_with_agent = true;
  return platform::Process::Start(launch);
}

}  // namespace zelk::ui
