#include <string>

#include "execx/command.h"
#include "platform/powershell.h"
#include "platform/process_env.h"

namespace zelk::execx {

const std::string_view kOSName = "linux";

base::Result<platform::ProcessSpec> command(std::string_view shell, std::string_view text) {
  platform::ProcessSpec launch;
  if (shell.empty() || shell == "sh") {
    launch.program = "/bin/sh";
    launch.args = {"-c", std::string(text)};
  } else if (shell == "bash") {
    auto bash = platform::LookPath("bash");
    if (!bash) return ShellNotAvailable(shell);
    launch.program = *bash;
    launch.args = {"-c", std::string(text)};
  } else if (shell == "powershell") {
    auto pwsh = platform::LookPath("pwsh");
    if (!pwsh) return ShellNotAvailable(shell);
    launch.program = *pwsh;
    launch.args = platform::PowerShellArgs(std::string(platform::kUTF8Preamble) + std::string(text), false);
  } else {
    return ShellNotAvailable(shell);
  }
  return launch;
}

}  // namespace zelk::execx
