#include <sstream>

#include "base/context.h"
#include "platform/powershell.h"
#include "platform/process_output.h"
#include "resume/entry_probe.h"

namespace zelk::resume {

// reg query prints the key and then one line per value: name, type and data,
// separated by runs of spaces.
std::optional<std::string> RunValue(bool once, const std::string& name) {
  platform::ProcessSpec launch;
  launch.program = platform::system32("reg.exe");
  launch.args = {"query",
                 std::string("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\") + (once ? "RunOnce" : "Run"),
                 "/v", name};
  auto out = platform::CollectOutput(base::Background(), launch);
  if (!out.ok()) return std::nullopt;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t type = line.find("    REG_SZ    ");
    if (line.find(name) == std::string::npos || type == std::string::npos) continue;
    return line.substr(type + 14);
  }
  return std::nullopt;
}

std::optional<std::string> RestartEntry() { return RunValue(true, "zelkResume"); }

}  // namespace zelk::resume
