#include "execx/command.h"

#include <string>

namespace zelk::execx {

base::Error ShellNotAvailable(std::string_view shell) {
  return base::NewError("shell " + std::string(shell) + " is not available on " + std::string(kOSName));
}

std::string CmdCommandLine(std::string_view cmd_exe, std::string_view text) {
  // /s strips the outer quotes and leaves the command text exactly as the
  // technician typed it; chcp switches the console's output to UTF-8.
  return "\"" + std::string(cmd_exe) + "\" /d /s /c \"chcp 65001>nul & " + std::string(text) + "\"";
}

}  // namespace zelk::execx
