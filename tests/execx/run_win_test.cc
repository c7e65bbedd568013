#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "execx/command.h"
#include "execx/run.h"
#include "platform/powershell.h"
#include "ui/fake_wish.h"

namespace zelk::execx {
namespace {

using namespace std::chrono_literals;

struct Output {
  std::mutex mu;
  std::string out, err;
  OutputFunc Func() {
    return [this](std::string_view stream, std::string_view data) {
      std::lock_guard lk(mu);
      (stream == "stdout" ? out : err) += data;
    };
  }
};

TEST(RunWin, CmdOutputAndExitCode) {
  Output o;
  auto r = execx::Run(base::Background(), "cmd", "echo h\xc3\xa9llo& exit /b 3", "", 0, o.Func());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(o.out, "h\xc3\xa9llo\r\n");
}

TEST(RunWin, StatusCodeReadUnsigned) {
  Output o;
  auto r = execx::Run(base::Background(), "cmd", "exit /b -1073741510", "", 0, o.Func());
  EXPECT_EQ(r.exit_code, 3221225786);  // 0xC000013A
}

TEST(RunWin, WorkingFolder) {
  Output o;
  auto r = execx::Run(base::Background(), "cmd", "cd", "C:\\windows", 0, o.Func());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(o.out, "C:\\windows\r\n");
  auto missing = execx::Run(base::Background(), "cmd", "cd", "C:\\no\\such", 0, o.Func());
  EXPECT_EQ(missing.error, "working directory does not exist: C:\\no\\such");
}

TEST(RunWin, UnknownShells) {
  for (std::string shell : {"bash", "CMD", "sh"}) {
    Output o;
    auto r = execx::Run(base::Background(), shell, "echo x", "", 0, o.Func());
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.error, "shell " + shell + " is not available on windows");
    EXPECT_EQ(r.duration.count(), 0);
  }
}

TEST(RunWin, TimeOut) {
  Output o;
  auto r = execx::Run(base::Background(), "cmd", "ping -n 11 127.0.0.1 >nul", "", 2, o.Func());
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "timed out after 2s");
  EXPECT_GE(r.duration, 2s);
  EXPECT_LT(r.duration, 8s);
}

TEST(RunWin, Cancel) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(500ms);
    c();
  });
  Output o;
  auto r = execx::Run(ctx, "cmd", "ping -n 30 127.0.0.1 >nul", "", 0, o.Func());
  t.join();
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_LT(r.duration, 8s);
}

// A command far beyond the command line's limit reaches PowerShell whole: the
// command line carries only the bootstrap, the pipe the command itself; the
// command's standard input is still the null device.
TEST(RunWin, LongPowerShellCommandComesOnItsPipe) {
  ui::testing::FakeWish ps;
  ps.Answer("command", 1, "done\n", 7);
  std::string cmd = "Write-Output '" + std::string(100000 - 18, 'y') + "' #\xc3\xa9";
  ASSERT_EQ(platform::UTF16Length(cmd), 100000u);
  Output o;
  auto r = execx::Run(base::Background(), "powershell", cmd, "", 0, o.Func());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(o.out, "done\n");
  EXPECT_EQ(ps.Get("command", 1, "via"), "pipe");
  EXPECT_EQ(ps.Get("command", 1, "args"), "-NoLogo -NoProfile -NonInteractive -EncodedCommand <script>");
  EXPECT_EQ(ps.Get("command", 1, "command"), platform::kScriptPipeBootstrap);
  EXPECT_EQ(ps.Get("command", 1, "script"), std::string(platform::kUTF8Preamble) + cmd);
  EXPECT_EQ(ps.Get("command", 1, "stdin-type"), "char");
}

TEST(RunWin, ShortPowerShellCommandOnTheCommandLine) {
  ui::testing::FakeWish ps;
  ps.Answer("command", 1, "", 0);
  Output o;
  auto r = execx::Run(base::Background(), "", "Get-Date", "", 0, o.Func());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ps.Get("command", 1, "via"), "command line");
  EXPECT_EQ(ps.Get("command", 1, "script"), std::string(platform::kUTF8Preamble) + "Get-Date");
}

// cmd.exe reads 8,191 characters of its command line: up to that the command
// runs, beyond it the technician is told why instead of a start failure.
TEST(RunWin, CmdCommandLineLimit) {
  std::string cmd_exe = platform::system32("cmd.exe");
  size_t fixed = CmdCommandLine(cmd_exe, "").size();
  std::string fits = "echo " + std::string(kMaxCmdLine - fixed - 5, 'z');
  Output o;
  auto ok = execx::Run(base::Background(), "cmd", fits, "", 0, o.Func());
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(o.out, std::string(kMaxCmdLine - fixed - 5, 'z') + "\r\n");
  Output o2;
  auto r = execx::Run(base::Background(), "cmd", fits + "z", "", 0, o2.Func());
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "command too long for cmd: the command line would be " + std::to_string(kMaxCmdLine + 1) +
                         " characters, cmd.exe takes at most 8191 (use PowerShell for longer commands)");
  EXPECT_EQ(r.duration.count(), 0);
  EXPECT_EQ(o2.out + o2.err, "");
}

}  // namespace
}  // namespace zelk::execx
