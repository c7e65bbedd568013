#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "execx/command.h"
#include "platform/powershell.h"

namespace zelk::execx {

const std::string_view kOSName = "linux";

namespace {

// The first executable file of that name in a folder of PATH.
std::optional<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty entry would mean the agent's working folder, where anyone who can
    // leave a file there could plant a "bash": such entries are skipped.
    std::string candidate = dir + "/" + std::string(name);
    struct stat st;
    if (!dir.empty() && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

base::Result<platform::ProcessSpec> command(std::string_view shell, std::string_view text) {
  platform::ProcessSpec launch;
  if (shell.empty() || shell == "sh") {
    launch.program = "/bin/sh";
    launch.args = {"-c", std::string(text)};
  } else if (shell == "bash") {
    auto bash = LookPath("bash");
    if (!bash) return ShellNotAvailable(shell);
    launch.program = *bash;
    launch.args = {"-c", std::string(text)};
  } else if (shell == "powershell") {
    auto pwsh = LookPath("pwsh");
    if (!pwsh) return ShellNotAvailable(shell);
    launch.program = *pwsh;
    launch.args = platform::PowerShellArgs(std::string(platform::kUTF8Preamble) + std::string(text), false);
  } else {
    return ShellNotAvailable(shell);
  }
  return launch;
}

}  // namespace zelk::execx
