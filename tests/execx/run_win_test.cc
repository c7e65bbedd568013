#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "execx/run.h"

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

}  // namespace
}  // namespace zelk::execx
