#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "testutil/watchdog_dump.h"

namespace zelk::testutil {

namespace {

std::string readLine(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}

// Runs gdb against this process, its output on standard error.
void gdbStacks() {
  const char* gdb = "/usr/bin/gdb";
  if (::access(gdb, X_OK) != 0) {
    std::fprintf(stderr, "  (no gdb: no stacks)\n");
    return;
  }
  std::string pid = std::to_string(::getpid());
  (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // where Yama restricts attaching
  const char* argv[] = {gdb, "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all bt 30", nullptr};
  std::fflush(stderr);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(2, 1);
    ::execv(gdb, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (child < 0) return;
  for (int i = 0; i < 600; i++) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace

void DumpThreads() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string stat = readLine(e.path() / "stat");
    auto close = stat.rfind(')');
    char st = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    std::fprintf(stderr, "  thread %s \"%s\" state %c waiting in %s\n", e.path().filename().c_str(),
                 readLine(e.path() / "comm").c_str(), st, readLine(e.path() / "wchan").c_str());
  }
  std::fflush(stderr);
  gdbStacks();
}

}  // namespace zelk::testutil
