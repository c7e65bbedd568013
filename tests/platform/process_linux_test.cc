#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_env.h"
#include "platform/process_output.h"

namespace zelk::platform {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(PipeReader* r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r->Read(buf, sizeof buf);
    EXPECT_TRUE(n.ok()) << n.err().Text();
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

std::unique_ptr<Process> StartSh(const std::string& script, ProcessSpec launch = {}) {
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  auto p = Process::Start(launch);
  EXPECT_TRUE(p.ok()) << p.err().Text();
  return p.ok() ? std::move(*p) : nullptr;
}

// Running, not merely a zombie waiting for a parent (a container's init may never reap it).
bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(Process, OutputStreamsAndExitCode) {
  auto p = StartSh("printf out; printf err >&2; exit 7");
  ASSERT_TRUE(p);
  std::string err;
  std::thread t([&] { err = ReadAll(p->Stderr()); });
  EXPECT_EQ(ReadAll(p->Stdout()), "out");
  t.join();
  EXPECT_EQ(err, "err");
  auto code = p->Wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 7u);
  EXPECT_EQ(p->Stdin(), nullptr);
}

TEST(Process, NullStdinEnvironmentAndFolder) {
  ::setenv("ZELK_TEST_KEEP", "kept", 1);
  ::setenv("ZELK_TEST_OVER", "old", 1);
  ProcessSpec launch;
  launch.dir = "/";
  launch.env = {{"ZELK_TEST_OVER", "new"}, {"ZELK_TEST_ADD", "added"}};
  launch.stderr_mode = Stdio::kNull;
  auto p = StartSh("cat; pwd; echo $ZELK_TEST_KEEP $ZELK_TEST_OVER $ZELK_TEST_ADD; echo gone >&2", launch);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Stderr(), nullptr);
  EXPECT_EQ(ReadAll(p->Stdout()), "/\nkept new added\n");
  EXPECT_EQ(*p->Wait(), 0u);
}

TEST(Process, StdinPipe) {
  ProcessSpec launch;
  launch.stdin_mode = Stdio::kPipe;
  auto p = StartSh("tr a-z A-Z", launch);
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->Stdin()->Write("hello\n"));
  p->Stdin()->Close();
  EXPECT_EQ(ReadAll(p->Stdout()), "HELLO\n");
  EXPECT_EQ(*p->Wait(), 0u);
}

TEST(Process, WriteToExitedChildFailsWithoutSignal) {
  ProcessSpec launch;
  launch.stdin_mode = Stdio::kPipe;
  auto p = StartSh("exit 0", launch);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->WaitExitFor(10s));
  std::string big(1 << 20, 'x');
  EXPECT_TRUE(p->Stdin()->Write(big));  // EPIPE, and the test process is still alive
  EXPECT_EQ(*p->Wait(), 0u);
}

// What fails in the child before its program runs is told as clearly as what fails before.
TEST(Process, StartFailureNamesProgram) {
  auto plain = std::filesystem::temp_directory_path() / ("zelk-not-a-program-" + std::to_string(getpid()));
  std::ofstream(plain) << "echo never\n";
  struct Case {
    std::string program, dir, want;
  } cases[] = {
      {"/nonexistent/prog", "", "start /nonexistent/prog: no such file or directory"},
      {plain.string(), "", "start " + plain.string() + ": permission denied"},
      {"/bin/sh", "/nonexistent/dir", "start /bin/sh: no such file or directory"},
      {"zelk-no-such-program", "", "start zelk-no-such-program: no such file or directory"},
  };
  for (bool ends : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.program + (ends ? " ends with the agent" : ""));
      ProcessSpec launch;
      launch.program = c.program;
      launch.dir = c.dir;
      launch.ends_with_agent = ends;
      auto p = Process::Start(launch);
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.err().Text(), c.want);
    }
  }
  std::filesystem::remove(plain);
}

TEST(Process, BareNameFoundOnPath) {
  for (bool ends : {false, true}) {
    ProcessSpec launch;
    launch.program = "sh";
    launch.args = {"-c", "echo hi"};
    launch.ends_with_agent = ends;
    auto p = Process::Start(launch);
    ASSERT_TRUE(p.ok()) << p.err().Text();
    EXPECT_EQ(ReadAll((*p)->Stdout()), "hi\n");
    EXPECT_EQ(*(*p)->Wait(), 0u);
  }
}

// The agent's own descriptors, opened without close-on-exec as libraries open
// sockets, never reach a child: it has its standard streams (and fd 3 when given).
TEST(Process, ChildGetsOnlyItsStandardDescriptors) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  int script[2];
  ASSERT_EQ(::pipe2(script, O_CLOEXEC), 0);
  struct Case {
    int fd3;
    std::string want;
  } cases[] = {{-1, "0\n1\n2\n"}, {script[0], "0\n1\n2\n3\n"}};
  for (const auto& c : cases) {
    for (bool ends : {false, true}) {
      SCOPED_TRACE(std::to_string(c.fd3) + (ends ? " ends with the agent" : ""));
      ProcessSpec launch;
      launch.fd3 = c.fd3;
      launch.ends_with_agent = ends;
      // ls runs as the shell's child and lists the shell's descriptors, not its own.
      auto p = StartSh("ls /proc/$$/fd", launch);
      ASSERT_TRUE(p);
      EXPECT_EQ(ReadAll(p->Stdout()), c.want);
      EXPECT_EQ(*p->Wait(), 0u);
    }
  }
  for (int fd : {leaky[0], leaky[1], sock, script[0], script[1]}) ::close(fd);
}

TEST(Process, WaitExitEndsWithContext) {
  auto p = StartSh("sleep 10");
  ASSERT_TRUE(p);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  EXPECT_FALSE(p->WaitExit(ctx));
  t.join();
  EXPECT_FALSE(p->WaitExitFor(10ms));
  ASSERT_FALSE(p->Kill());
  EXPECT_TRUE(p->WaitExit(base::Background()));
  EXPECT_EQ(*p->Wait(), 128u + SIGKILL);
}

TEST(Process, KillTreeReachesGrandchild) {
  // The shell starts a grandchild in the background, prints its pid and waits.
  auto p = StartSh("sleep 30 & echo $!; wait");
  ASSERT_TRUE(p);
  std::string line;
  char c;
  while (p->Stdout()->Read(&c, 1).value() == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(Alive(grandchild));
  ASSERT_FALSE(p->KillTree());
  EXPECT_EQ(ReadAll(p->Stdout()), "");  // every holder of the pipe is gone
  EXPECT_EQ(*p->Wait(), 128u + SIGKILL);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (Alive(grandchild) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Alive(grandchild));
  EXPECT_FALSE(p->KillTree());  // after the reap it signals nothing
}

TEST(Process, InterruptUnblocksReader) {
  // The background sleep keeps the pipe open after the shell exits.
  auto p = StartSh("sleep 30 & exit 0");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->WaitExitFor(10s));
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    p->Stdout()->Interrupt();
  });
  EXPECT_EQ(ReadAll(p->Stdout()), "");
  t.join();
  ASSERT_FALSE(p->KillTree());
  EXPECT_EQ(*p->Wait(), 0u);
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (Alive(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return !Alive(pid);
}

// The descriptors a process has open, by number.
std::string OpenDescriptors(pid_t pid) {
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(std::stoi(e.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) out += std::to_string(fd) + " ";
  return out;
}

// A stand-in for the agent (test_parent_linux.cc) starts a child through
// Process on a thread that ends at once, and is then killed outright. The
// child lives as long as the stand-in does; then what ends with the agent
// dies with it, the programs a still running shell started too. What a
// command that ended by itself left running stays, and so does a program
// started for the user to keep. The line names the process to look at.
TEST(Process, KilledAgentTakesTheChildrenThatEndWithIt) {
  struct Case {
    const char* mode;
    const char* script;
    bool ends;
  } cases[] = {
      {"ends", "echo $$; exec sleep 300", true},                // a command that became its program
      {"ends", "echo $$; while :; do sleep 1; done", true},     // a shell running a loop
      {"ends-closed", "echo $$; exec sleep 300", true},         // an agent without stdin and stderr
      {"ends", "sleep 300 & echo $!; wait", true},              // the program of a running shell
      {"ends-wait", "sleep 300 & echo $!", false},              // left by a command that ended
      {"keep", "echo $$; exec sleep 300", false},               // a program for the user
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.script);
    ProcessSpec launch;
    launch.program = ZELK_TEST_PARENT;
    launch.args = {c.mode, c.script};
    auto parent = Process::Start(launch);
    ASSERT_TRUE(parent.ok()) << parent.err().Text();
    std::string line;
    char ch;
    while ((*parent)->Stdout()->Read(&ch, 1).value() == 1 && ch != '\n') line += ch;
    ASSERT_FALSE(line.empty());
    pid_t child = std::stoi(line);
    std::this_thread::sleep_for(100ms);
    bool alive = Alive(child);
    EXPECT_TRUE(alive) << "the child died with the thread that started it";
    if (alive) {
      // Its streams are where they belong, whatever descriptors the stand-in had.
      EXPECT_EQ(OpenDescriptors(child), "0 1 2 ");
      EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/0"), "/dev/null");
    }
    ASSERT_FALSE((*parent)->Kill());
    EXPECT_EQ(*(*parent)->Wait(), 128u + SIGKILL);
    if (c.ends) {
      EXPECT_TRUE(GoneWithin(child, 5000ms));
    } else {
      EXPECT_FALSE(GoneWithin(child, 300ms));
      ::kill(child, SIGKILL);
    }
  }
}

// The children of pid whose command line starts with prefix.
std::vector<pid_t> ChildrenRunning(pid_t pid, const std::string& prefix) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    std::ifstream cmd(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (ppid == pid && state != "Z" && line.rfind(prefix, 0) == 0) out.push_back(std::stoi(name));
  }
  return out;
}

// The watchdog that ends the groups can itself be killed; the next child's
// start finds that out, and a new one is told every group still running.
TEST(Process, KilledWatchdogIsReplacedWithTheWholeList) {
  ProcessSpec launch;
  launch.program = ZELK_TEST_PARENT;
  launch.args = {"ends-twice", "sleep 300 & echo $!; wait"};
  launch.stdin_mode = Stdio::kPipe;
  auto parent = Process::Start(launch);
  ASSERT_TRUE(parent.ok()) << parent.err().Text();
  auto line = [&] {
    std::string got;
    char ch;
    while ((*parent)->Stdout()->Read(&ch, 1).value() == 1 && ch != '\n') got += ch;
    return got;
  };
  pid_t first = std::stoi(line());
  std::string watchdog_cmd = std::string("/bin/sh\0-c\0# zelk-agent", 23);
  auto watchdogs = ChildrenRunning(static_cast<pid_t>((*parent)->Pid()), watchdog_cmd);
  ASSERT_EQ(watchdogs.size(), 1u);
  ::kill(watchdogs[0], SIGKILL);
  ASSERT_TRUE(GoneWithin(watchdogs[0], 5000ms));
  ASSERT_FALSE((*parent)->Stdin()->Write("\n"));
  pid_t second = std::stoi(line());
  auto replaced = ChildrenRunning(static_cast<pid_t>((*parent)->Pid()), watchdog_cmd);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0], watchdogs[0]);
  ASSERT_FALSE((*parent)->Kill());
  EXPECT_EQ(*(*parent)->Wait(), 128u + SIGKILL);
  EXPECT_TRUE(GoneWithin(first, 5000ms));
  EXPECT_TRUE(GoneWithin(second, 5000ms));
  EXPECT_TRUE(GoneWithin(replaced[0], 5000ms));
}

ProcessSpec Sh(const std::string& script) {
  ProcessSpec launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  return launch;
}

TEST(CollectOutput, WholeOutputExitStatusAndLimit) {
  auto out = CollectOutput(base::Background(), Sh("echo '{\"a\":1}'; echo noise >&2; head -c 100000 /dev/zero"));
  ASSERT_TRUE(out.ok()) << out.err().Text();
  EXPECT_EQ(out->substr(0, 8), "{\"a\":1}\n");
  EXPECT_EQ(out->size(), 8u + 100000);

  auto failed = CollectOutput(base::Background(), Sh("echo partial; exit 3"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err().Text(), "exit status 3");

  auto [ctx, cancel] = base::WithTimeout(base::Background(), 200ms);
  auto start = std::chrono::steady_clock::now();
  auto slow = CollectOutput(ctx, Sh("echo begun; sleep 30"));
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(base::Is(slow.err(), base::ErrDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  ProcessSpec missing;
  missing.program = "/nonexistent/powershell.exe";
  EXPECT_EQ(CollectOutput(base::Background(), missing).err().Text(),
            "start /nonexistent/powershell.exe: no such file or directory");
}

TEST(ProcessEnv, HomeFromEnvironment) {
  auto home = UserHomeDir();
  ASSERT_TRUE(home.ok());
  EXPECT_TRUE(std::filesystem::is_directory(*home)) << *home;
}

}  // namespace
}  // namespace zelk::platform
