// A small program that stands in for the agent in the process tests:
//   zelk_test_parent MODE SCRIPT   starts /bin/sh -c SCRIPT through Process, on
//                                  a thread that ends as soon as it has, then
//                                  passes on the child's first line and waits
// MODE: "ends" for a child that ends with the agent, "keep" for a program
// started for the user to keep, "ends-closed" as "ends" with this program's
// own standard input and error closed first (as an agent started without them),
// "ends-wait" as "ends", and the line is passed on once the child has ended by
// itself and been waited for, "ends-twice" as "ends", then a second child
// started the same way once a line comes on standard input.
// The tests then kill it outright, as a crash or the OOM killer would.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string mode = argv[1];
  if (mode == "ends-closed") {
    ::close(0);
    ::close(2);
  }
  zelk::platform::ProcessSpec launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", argv[2]};
  launch.stderr_mode = zelk::platform::Stdio::kNull;
  launch.ends_with_agent = mode != "keep";
  std::vector<std::unique_ptr<zelk::platform::Process>> children;
  for (int n = mode == "ends-twice" ? 2 : 1; n > 0; n--) {
    std::unique_ptr<zelk::platform::Process> child;
    std::thread([&] {
      auto p = zelk::platform::Process::Start(launch);
      if (p.ok()) child = std::move(*p);
    }).join();
    if (!child) return 3;
    std::string line;
    char c;
    while (true) {
      auto got = child->Stdout()->Read(&c, 1);
      if (!got.ok() || *got == 0 || c == '\n') break;
      line += c;
    }
    if (mode == "ends-wait" && !child->Wait().ok()) return 4;
    line += '\n';
    (void)!::write(1, line.data(), line.size());
    children.push_back(std::move(child));
    if (n > 1) {
      while (::read(0, &c, 1) == 1 && c != '\n') {
      }
    }
  }
  for (;;) ::pause();
}
