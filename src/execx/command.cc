#include "execx/command.h"

#include <string>

#include "platform/process.h"

namespace zelk::execx {

base::Error ShellNotAvailable(std::string_view shell) {
  return base::NewError("shell " + std::string(shell) + " is not available on " + std::string(kOSName));
}

std::string CmdCommandLine(std::string_view cmd_exe, std::string_view text) {
  // /s strips the outer quotes and leaves the command text exactly as the
  // technician typed it; chcp switches the console's output to UTF-8.
  return "\"" + std::string(cmd_exe) + "\" /d /s /c \"chcp 65001>nul & " + std::string(text) + "\"";
}

base::Error CheckCmdLength(std::string_view command_line) {
  size_t n = platform::UTF16Length(command_line);
  if (n <= kMaxCmdLine) return base::Error();
  return base::NewError("command too long for cmd: the command line would be " + std::to_string(n) +
                        " characters, cmd.exe takes at most " + std::to_string(kMaxCmdLine) +
                        " (use PowerShell for longer commands)");
}

}  // namespace zelk::execx
