#include "platform/powershell.h"
#include "ui/dialogs.h"

namespace zelk::ui {

// The shell's URL handler through rundll32; the agent does not wait for the browser.
base::Error openURL(const std::string& url) {
  platform::ProcessSpec launch;
  launch.program = platform::system32("rundll32.exe");
  launch.args = {"url.dll,FileProtocolHandler", url};
  launch.stdout_mode = platform::Stdio::kNull;
  launch.stderr_mode = platform::Stdio::kNull;
  launch.no_console = true;
  auto proc = platform::Process::Start(launch);
  return proc.ok() ? base::Error() : proc.err();
}

// Notepad from the system folder, whatever program the user has for .log files.
platform::ProcessSpec openFileLaunch(const std::string& path) {
  platform::ProcessSpec launch;
  launch.program = platform::system32("notepad.exe");
  launch.args = {path};
  launch.stdout_mode = platform::Stdio::kNull;
  launch.stderr_mode = platform::Stdio::kNull;
  launch.no_console = false;  // a window program: no console to hide
  return launch;
}

base::Error openFile(const std::string& path) {
  auto proc = platform::Process::Start(openFileLaunch(path));
  return proc.ok() ? base::Error() : proc.err();
}

}  // namespace zelk::ui
