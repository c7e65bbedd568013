// Windows: the value zelkResume of the current user's RunOnce key. Windows runs
// it once at the user's next logon and deletes it before starting the program.
#include <chrono>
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

constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunOnceKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

const LogonEntry kRestart{"zelkResume", true, "zelk-resume.desktop", ""};

// reg.exe is quick; one that hangs (its output held open by a helper process it
// started, or a stuck registry) must not hold up the end of a session, which
// removes the entry on the flow's thread.
constexpr auto kRegLimit = std::chrono::seconds(30);

// One argument as the program's command-line parser reads it back: plain words as
// they are, others in double quotes with backslashes doubled before a quote.
std::string winArg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// Runs reg.exe from the system folder without a console window and waits for it.
// Each argument is quoted by the launcher so that it reaches the tool intact.
base::Error reg(std::vector<std::string> arguments) {
  const std::string verb = arguments.empty() ? std::string() : arguments.front();
  platform::ProcessSpec launch;
  launch.program = platform::system32("reg.exe");
  launch.args = std::move(arguments);
  launch.no_console = true;
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kRegLimit);
  auto out = platform::CollectOutput(ctx, std::move(launch));
  cancel();
  if (!out.ok()) return base::Wrap(out.err(), "reg " + verb);
  return {};
}

}  // namespace

base::Error registerLogonEntry(const LogonEntry& entry, const std::string& exe, const std::vector<std::string>& args) {
  // The program path is always quoted: a space in it must not split it.
  std::string command = "\"" + exe + "\"";
  for (const auto& a : args) command += " " + winArg(a);
  return reg({"add", entry.once ? kRunOnceKey : kRunKey, "/v", entry.windowsValue, "/t", "REG_SZ", "/d", command,
              "/f"});
}

base::Error unregisterLogonEntry(const LogonEntry& entry) {
  return reg({"delete", entry.once ? kRunOnceKey : kRunKey, "/v", entry.windowsValue, "/f"});
}

base::Error registerEntry(const std::string& exe) { return registerLogonEntry(kRestart, exe, {"-resume", "auto"}); }

base::Error unregisterEntry() { return unregisterLogonEntry(kRestart); }

// Windows has already deleted the value before it started the agent.
void RemoveRestartEntry() {}

}  // namespace zelk::resume
