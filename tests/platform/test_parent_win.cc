// A small Windows program that stands in for the agent in the process tests:
//   zelk_test_parent hold ARGS...   starts zelk_test_child ARGS through Process,
//                                   prints the child's first line, then sleeps
//   zelk_test_parent wait ARGS...   the same, then waits for the child to end by
//                                   itself and prints "ended" before sleeping
//   zelk_test_parent keep ARGS...   as hold, but the child is one the agent
//                                   starts for the user to keep
// The tests then kill it outright, as a crash or Task Manager would.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fsutil.h"
#include "base/wide.h"
#include "platform/process.h"

namespace {

void Out(const std::string& s) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  std::wstring mode = argv[1];
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  zelk::platform::ProcessSpec launch;
  launch.program = zelk::base::PathToUTF8(std::filesystem::path(self).parent_path() / L"zelk_test_child.exe");
  for (int i = 2; i < argc; i++) launch.args.push_back(zelk::base::Narrow(argv[i]));
  launch.stderr_mode = zelk::platform::Stdio::kNull;
  launch.ends_with_agent = mode != L"keep";
  auto p = zelk::platform::Process::Start(launch);
  if (!p.ok()) return 3;
  std::string line;
  char c;
  while (true) {
    auto n = (*p)->Stdout()->Read(&c, 1);
    if (!n.ok() || *n == 0 || c == '\n') break;
    line += c;
  }
  Out(line + "\n");
  if (mode == L"wait") {
    if (!(*p)->Wait().ok()) return 4;
    Out("ended\n");
  }
  Sleep(60000);
  return 0;
}
