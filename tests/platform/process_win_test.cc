// Child processes on Windows, started for real: cmd.exe with raw command lines and a small
// test program of ours (test_child_win.cc) built beside this test.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fsutil.h"
#include "platform/powershell.h"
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
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

ProcessSpec Cmd(const std::string& line) {
  ProcessSpec launch;
  launch.program = system32("cmd.exe");
  launch.command_line = "\"" + launch.program + "\" /d /s /c \"" + line + "\"";
  launch.hidden = true;
  return launch;
}

// Processes whose parent is pid.
std::vector<DWORD> Children(DWORD pid) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ParentProcessID == pid) out.push_back(e.th32ProcessID);
  }
  CloseHandle(snap);
  return out;
}

bool EndsWithin(DWORD pid, std::chrono::milliseconds d) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  bool ended = WaitForSingleObject(h, static_cast<DWORD>(d.count())) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// The small test program built beside this test (test_child_win.cc).
std::string TestChild() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return base::PathToUTF8(std::filesystem::path(self).parent_path() / L"zelk_test_child.exe");
}

std::unique_ptr<Process> StartTestChild(std::vector<std::string> args, ProcessSpec launch = {}) {
  launch.program = TestChild();
  launch.args = std::move(args);
  auto p = Process::Start(launch);
  EXPECT_TRUE(p.ok()) << p.err().Text();
  return p.ok() ? std::move(*p) : nullptr;
}

std::string ReadLine(PipeReader* r) {
  std::string line;
  char c;
  for (;;) {
    auto n = r->Read(&c, 1);
    if (!n.ok() || *n == 0 || c == '\n') return line;
    line += c;
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A handle that tells when the process with this pid has ended; ends it if still running.
struct Watch {
  explicit Watch(DWORD pid) : h(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}
  ~Watch() {
    if (h) {
      TerminateProcess(h, 1);
      CloseHandle(h);
    }
  }
  bool EndsWithin(std::chrono::milliseconds d) const {
    return WaitForSingleObject(h, static_cast<DWORD>(d.count())) == WAIT_OBJECT_0;
  }
  HANDLE h;
};

// A text far larger than a pipe's buffer reaches the child whole on its own
// pipe, while its standard input stays what the launch made it.
TEST(ProcessWin, ScriptPipe) {
  ProcessSpec launch;
  for (int i = 0; i < 100000; i++) launch.script_pipe += "line " + std::to_string(i) + "\n";
  auto p = StartTestChild({"script-pipe"}, launch);
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadAll(p->Stdout()), launch.script_pipe + "|");
  EXPECT_EQ(*p->Wait(), 0u);
  // A child that never reads its pipe still ends as usual.
  auto q = StartTestChild({"exit", "5"}, launch);
  ASSERT_TRUE(q);
  EXPECT_EQ(*q->Wait(), 5u);
}

// Windows refuses longer command lines and Wine cuts them: Start says so.
TEST(ProcessWin, CommandLineLimit) {
  ProcessSpec launch;
  launch.program = TestChild();
  size_t fixed = WindowsCommandLine(launch).size() + 6;  // " args "
  std::string arg(kMaxCommandLine - fixed, 'q');
  auto p = StartTestChild({"args", arg});
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadAll(p->Stdout()), arg + "\n");
  launch.args = {"args", arg + "q"};
  auto too_long = Process::Start(launch);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.err().Text(), "start " + launch.program + ": command line too long (32767 characters, at most 32766)");
}

TEST(ProcessWin, OutputStreamsExitCodeAndEnvironment) {
  ProcessSpec launch = Cmd("echo out%ZELK_TEST_ADD%& echo err 1>&2& exit /b 7");
  launch.env = {{"ZELK_TEST_ADD", "-added"}};
  auto p = Process::Start(launch);
  ASSERT_TRUE(p.ok()) << p.err().Text();
  std::string err;
  std::thread t([&] { err = ReadAll((*p)->Stderr()); });
  EXPECT_EQ(ReadAll((*p)->Stdout()), "out-added\r\n");
  t.join();
  EXPECT_EQ(err, "err \r\n");
  EXPECT_EQ(*(*p)->Wait(), 7u);
}

TEST(ProcessWin, KillTreeReachesGrandchild) {
  auto p = Process::Start(Cmd("ping -n 60 127.0.0.1 >nul"));
  ASSERT_TRUE(p.ok()) << p.err().Text();
  std::vector<DWORD> kids;
  for (int i = 0; i < 100 && kids.empty(); i++) {
    std::this_thread::sleep_for(50ms);
    kids = Children((*p)->Pid());
  }
  ASSERT_FALSE(kids.empty());
  ASSERT_FALSE((*p)->KillTree());
  EXPECT_TRUE((*p)->WaitExitFor(5s));
  for (DWORD kid : kids) EXPECT_TRUE(EndsWithin(kid, 5000ms)) << kid;
}

TEST(ProcessWin, InterruptUnblocksReader) {
  auto p = Process::Start(Cmd("ping -n 60 127.0.0.1 >nul"));
  ASSERT_TRUE(p.ok());
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    (*p)->Stdout()->Interrupt();
  });
  EXPECT_EQ(ReadAll((*p)->Stdout()), "");
  t.join();
  ASSERT_FALSE((*p)->KillTree());
  EXPECT_TRUE((*p)->WaitExitFor(5s));
}

TEST(ProcessWin, WaitExitEndsWithContext) {
  auto p = Process::Start(Cmd("ping -n 60 127.0.0.1 >nul"));
  ASSERT_TRUE(p.ok());
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
  EXPECT_FALSE((*p)->WaitExit(ctx));
  ASSERT_FALSE((*p)->Kill());
  EXPECT_TRUE((*p)->WaitExit(base::Background()));
  (void)cancel;
}

TEST(CollectOutputWin, OutputAndExitStatus) {
  auto out = CollectOutput(base::Background(), Cmd("echo {\"a\":1}"));
  ASSERT_TRUE(out.ok()) << out.err().Text();
  EXPECT_EQ(*out, "{\"a\":1}\r\n");
  EXPECT_EQ(CollectOutput(base::Background(), Cmd("exit /b 2")).err().Text(), "exit status 2");
}

TEST(ProcessWin, NoConsoleWindowForConsolePrograms) {
  auto p = StartTestChild({"console"});
  ASSERT_TRUE(p);
  EXPECT_EQ(ReadAll(p->Stdout()), "no console\n");
  EXPECT_EQ(*p->Wait(), 0u);
}

TEST(ProcessWin, ArgumentsArriveUnchanged) {
  std::vector<std::string> args = {"plain", "two words", "", "say \"hi\"", "trailing\\", "dir\\ with\\\\",
                                   "\\\"", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "tab\there"};
  std::vector<std::string> all = {"args"};
  all.insert(all.end(), args.begin(), args.end());
  auto p = StartTestChild(all);
  ASSERT_TRUE(p);
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(ReadAll(p->Stdout()), want);
  EXPECT_EQ(*p->Wait(), 0u);
}

TEST(ProcessWin, EnvironmentOverridesIgnoreCaseAndFolderIsSet) {
  SetEnvironmentVariableW(L"ZELK_TEST_KEEP", L"kept");
  SetEnvironmentVariableW(L"ZELK_TEST_OVER", L"old");
  ProcessSpec launch = Cmd("echo %ZELK_TEST_KEEP% %ZELK_TEST_OVER% %ZELK_TEST_ADD%& cd& echo gone 1>&2");
  launch.dir = system32("");
  launch.env = {{"zelk_test_over", "new"}, {"ZELK_TEST_ADD", "added"}};
  launch.stderr_mode = Stdio::kNull;
  auto p = Process::Start(launch);
  ASSERT_TRUE(p.ok()) << p.err().Text();
  EXPECT_EQ((*p)->Stderr(), nullptr);
  std::string out = ReadAll((*p)->Stdout());
  EXPECT_EQ(*(*p)->Wait(), 0u);
  std::string folder = launch.dir.substr(0, launch.dir.size() - 1);  // cd prints no trailing backslash
  EXPECT_EQ(Upper(out), Upper("kept new added\r\n" + folder + "\r\n"));
}

TEST(ProcessWin, StdinPipe) {
  ProcessSpec launch;
  launch.stdin_mode = Stdio::kPipe;
  auto p = StartTestChild({"cat"}, launch);
  ASSERT_TRUE(p);
  ASSERT_FALSE(p->Stdin()->Write("hello\n"));
  p->Stdin()->Close();
  EXPECT_EQ(ReadAll(p->Stdout()), "hello\n");
  EXPECT_EQ(*p->Wait(), 0u);
}

TEST(ProcessWin, ExitCodeIsUnsigned32Bit) {
  auto p = StartTestChild({"exit", "-1"});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->Wait(), 0xFFFFFFFFu);
}

TEST(ProcessWin, StartFailureNamesProgram) {
  ProcessSpec launch;
  launch.program = "C:\\nonexistent\\prog.exe";
  auto p = Process::Start(launch);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.err().Text().rfind("start C:\\nonexistent\\prog.exe: ", 0), 0u) << p.err().Text();
}

// The grandchild, started by a program rather than by cmd, holds the output pipe too.
TEST(ProcessWin, KillTreeEndsEveryHolderOfThePipe) {
  auto p = StartTestChild({"spawn-sleep"});
  ASSERT_TRUE(p);
  std::string line = ReadLine(p->Stdout());
  ASSERT_FALSE(line.empty());
  Watch grandchild(static_cast<DWORD>(std::stoul(line)));
  ASSERT_TRUE(grandchild.h);
  EXPECT_FALSE(grandchild.EndsWithin(0ms));
  ASSERT_FALSE(p->KillTree());
  EXPECT_TRUE(grandchild.EndsWithin(5000ms));
  EXPECT_EQ(ReadAll(p->Stdout()), "");  // every holder of the pipe is gone
  EXPECT_EQ(*p->Wait(), 1u);
  EXPECT_FALSE(p->KillTree());  // an ended tree is no error
}

TEST(ProcessWin, ClosingTheProcessLeavesItRunning) {
  auto p = StartTestChild({"sleep"});
  ASSERT_TRUE(p);
  Watch child(p->Pid());
  ASSERT_TRUE(child.h);
  p.reset();  // letting go of a process without a kill leaves it running
  EXPECT_FALSE(child.EndsWithin(200ms));
}

// A stand-in for the agent (test_parent_win.cc) starts a command through
// Process and is then killed outright. What the command still runs dies with
// it, but a program that a command which ended by itself left behind stays,
// and so does a program started for the user to keep.
TEST(ProcessWin, KilledAgentTakesRunningCommandsOnly) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string parent = base::PathToUTF8(std::filesystem::path(self).parent_path() / L"zelk_test_parent.exe");
  struct Case {
    std::vector<std::string> args;
    bool ends;
  };
  for (const Case& c : {Case{{"hold", "sleep"}, true}, Case{{"hold", "spawn-sleep"}, true},
                        Case{{"wait", "spawn-leave"}, false}, Case{{"keep", "sleep"}, false}}) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessSpec launch;
    launch.program = parent;
    launch.args = c.args;
    auto p = Process::Start(launch);
    ASSERT_TRUE(p.ok()) << p.err().Text();
    std::string pid = ReadLine((*p)->Stdout());
    ASSERT_FALSE(pid.empty());
    Watch left(static_cast<DWORD>(std::stoul(pid)));
    ASSERT_TRUE(left.h);
    if (c.args[0] == "wait") {
      ASSERT_EQ(ReadLine((*p)->Stdout()), "ended");
    }
    ASSERT_FALSE((*p)->Kill());  // TerminateProcess, no tree
    ASSERT_TRUE((*p)->WaitExitFor(5s));
    if (c.ends) {
      EXPECT_TRUE(left.EndsWithin(5000ms));
    } else {
      EXPECT_FALSE(left.EndsWithin(500ms));
    }
  }
}

TEST(ProcessEnvWin, HomeIsTheUserProfile) {
  auto home = UserHomeDir();
  ASSERT_TRUE(home.ok()) << home.err().Text();
  EXPECT_TRUE(std::filesystem::is_directory(base::PathFromUTF8(*home))) << *home;
}

}  // namespace
}  // namespace zelk::platform
