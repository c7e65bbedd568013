#include "ui/dialogs.h"

namespace zelk::ui {

platform::ProcessSpec openFileLaunch(const std::string& path) {
  platform::ProcessSpec launch;
  launch.program = "xdg-open";
  launch.args = {path};
  launch.stdout_mode = platform::Stdio::kNull;
  launch.stderr_mode = platform::Stdio::kNull;
  return launch;
}

// The desktop's own viewer for the file's type (a text file: its text editor).
base::Error openFile(const std::string& path) {
  auto proc = platform::Process::Start(openFileLaunch(path));
  return proc.ok() ? base::Error() : proc.err();
}

// xdg-open takes URLs as it takes files; the agent does not wait for the browser.
base::Error openURL(const std::string& url) { return openFile(url); }

}  // namespace zelk::ui
