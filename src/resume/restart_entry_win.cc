// Windows: the value zelkResume of the current user's RunOnce key. Windows runs
// it once at the user's next logon and deletes it before starting the program.
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "platform/powershell.h"
#include "platform/process.h"
#include "platform/process_output.h"
#include "resume/restart_entry.h"
#include "resume/resume.h"

namespace zelk::resume {

namespace {

constexpr const char* kRunOnceKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const char* kValueName = "zelkResume";

// Runs reg.exe from the system folder without a console window and waits for it.
// Each argument is quoted by the launcher so that it reaches the tool intact.
base::Error reg(std::vector<std::string> arguments) {
  const std::string verb = arguments.empty() ? std::string() : arguments.front();
  platform::ProcessSpec launch;
  launch.program = platform::system32("reg.exe");
  launch.args = std::move(arguments);
  launch.no_console = true;
  auto out = platform::CollectOutput(base::Background(), std::move(launch));
  if (!out.ok()) return base::Wrap(out.err(), "reg " + verb);
  return {};
}

}  // namespace

base::Error registerEntry(const std::string& exe) {
  return reg({"add", kRunOnceKey, "/v", kValueName, "/t", "REG_SZ", "/d", "\"" + exe + "\" -resume auto", "/f"});
}

base::Error unregisterEntry() { return reg({"delete", kRunOnceKey, "/v", kValueName, "/f"}); }

// Windows has already deleted the value before it started the agent.
void RemoveRestartEntry() {}

}  // namespace zelk::resume
