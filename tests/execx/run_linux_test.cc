#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include "execx/run.h"

namespace zelk::execx {
namespace {

using namespace std::chrono_literals;

// Collects the pieces of both streams, each stream in its order.
struct Output {
  std::mutex mu;
  std::vector<std::string> out, err;
  OutputFunc Func() {
    return [this](std::string_view stream, std::string_view data) {
      std::lock_guard lk(mu);
      (stream == "stdout" ? out : err).emplace_back(data);
    };
  }
  std::string Out() {
    std::string s;
    for (const auto& p : out) s += p;
    return s;
  }
};

RunResult RunSh(const std::string& cmd, Output& o, int64_t timeout = 0, const std::string& cwd = "") {
  return execx::Run(base::Background(), "sh", cmd, cwd, timeout, o.Func());
}

// Running, not merely a zombie waiting for a parent (a container's init may never reap it).
bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Run, BothStreamsAndExitCode) {
  Output o;
  auto r = RunSh("echo out; echo err >&2; exit 3", o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(o.Out(), "out\n");
  EXPECT_EQ(o.err, std::vector<std::string>{"err\n"});
  EXPECT_GT(r.duration.count(), 0);
}

TEST(Run, NoOutputNoPieces) {
  Output o;
  auto r = RunSh("true", o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(o.out.empty());
  EXPECT_TRUE(o.err.empty());
}

TEST(Run, EndedBySignalGivesShellStyleCode) {
  Output o;
  EXPECT_EQ(RunSh("kill -9 $$", o).exit_code, 128 + 9);
}

TEST(Run, RefusedBeforeStart) {
  auto file = std::filesystem::temp_directory_path() / ("zelk-run-file-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  struct Case {
    std::string shell, cwd, want;
  } cases[] = {
      {"bash5", "", "shell bash5 is not available on linux"},
      {"CMD", "", "shell CMD is not available on linux"},
      {"sh", "/nonexistent/dir", "working directory does not exist: /nonexistent/dir"},
      {"sh", file.string(), "working directory does not exist: " + file.string()},
  };
  for (const auto& c : cases) {
    Output o;
    auto r = execx::Run(base::Background(), c.shell, "echo never", c.cwd, 0, o.Func());
    EXPECT_EQ(r.exit_code, -1) << c.want;
    EXPECT_EQ(r.error, c.want);
    EXPECT_EQ(r.duration.count(), 0);
    EXPECT_TRUE(o.out.empty() && o.err.empty());
  }
  std::filesystem::remove(file);
}

TEST(Run, WorkingFolderGivenOrHome) {
  Output o;
  EXPECT_EQ(RunSh("pwd", o, 0, "/").exit_code, 0);
  EXPECT_EQ(o.Out(), "/\n");
  Output home;
  EXPECT_EQ(RunSh("pwd -P", home).exit_code, 0);
  EXPECT_EQ(home.Out(), std::filesystem::canonical(std::getenv("HOME")).string() + "\n");
}

TEST(Run, TimeOut) {
  Output o;
  auto r = RunSh("echo started; sleep 10", o, 2);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "timed out after 2s");
  EXPECT_GE(r.duration, 2s);
  EXPECT_LT(r.duration, 5s);
  EXPECT_EQ(o.Out(), "started\n");
}

TEST(Run, CancelKillsWholeTree) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::mutex mu;
  std::string pids;
  std::thread canceller;
  OutputFunc on_output = [&, c = cancel](std::string_view, std::string_view data) {
    std::lock_guard lk(mu);
    pids += data;
    if (pids.find('\n') != std::string::npos && !canceller.joinable()) canceller = std::thread(c);
  };
  // The grandchild ignores SIGTERM and sits in a nested shell.
  auto r = execx::Run(ctx, "sh", "sh -c 'trap \"\" TERM; sleep 30 & echo $!; wait'; echo never", "", 0, on_output);
  canceller.join();
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_LT(r.duration, 5s);
  pid_t grandchild = std::stoi(pids);
  EXPECT_TRUE(GoneWithin(grandchild, 2s)) << grandchild;
}

TEST(Run, AlreadyEndedContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  Output o;
  auto r = execx::Run(ctx, "sh", "echo never", "", 0, o.Func());
  EXPECT_EQ(r.error, "cancelled");
  EXPECT_TRUE(o.out.empty());
}

TEST(Run, CharacterSplitAcrossWritesArrivesWhole) {
  Output o;
  // The euro sign's three bytes leave in two writes with a pause between them.
  auto r = RunSh(R"(printf 'ab\342\202'; sleep 0.3; printf '\254cd'; printf '\342'; sleep 0.3; printf '\202\254')", o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(o.out, (std::vector<std::string>{"ab", "\xe2\x82\xac" "cd", "\xe2\x82\xac"}));
}

TEST(Run, InvalidOutputBecomesReplacementCharacters) {
  Output o;
  RunSh(R"(printf 'caf\351 ok\n')", o);
  EXPECT_EQ(o.Out(), "caf\xef\xbf\xbd ok\n");
}

// A program left running in the background holds the output pipes; the
// command still ends shortly after its shell exits.
TEST(Run, BackgroundProgramDoesNotHoldTheExit) {
  Output o;
  auto r = RunSh("sleep 30 & echo $!", o, 60);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_LT(r.duration, kDrainGrace + 3s);
  pid_t bg = std::stoi(o.Out());
  EXPECT_TRUE(Alive(bg));  // it was meant to keep running
  ::kill(bg, SIGKILL);
}

// The command is over long before its output has been passed on: the end waits
// for every byte, however slow the passing on.
TEST(Run, SlowConsumerGetsEveryByteBeforeTheEnd) {
  std::string got;
  int pieces = 0;
  // 64 KiB fit in the pipe at once, so the shell is gone before the first piece is passed on.
  auto r = execx::Run(base::Background(), "sh", "head -c 65536 /dev/zero | tr '\\0' x", "", 0,
                      [&](std::string_view, std::string_view data) {
                        std::this_thread::sleep_for(1s);  // a send that crawls
                        got += data;
                        pieces++;
                      });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(got.size(), 65536u) << "bytes lost";
  EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
  EXPECT_GE(pieces, 4);
}

TEST(TimeoutFor, DefaultAndClamp) {
  EXPECT_EQ(TimeoutFor(0), std::chrono::minutes(30));
  EXPECT_EQ(TimeoutFor(-5), std::chrono::minutes(30));
  EXPECT_EQ(TimeoutFor(2), 2s);
  EXPECT_EQ(TimeoutFor(std::numeric_limits<int64_t>::max()), kMaxTimeout);
}

TEST(Run, HugeTimeoutRuns) {
  Output o;
  auto r = RunSh("echo ok", o, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(o.Out(), "ok\n");
}

TEST(Run, SessionRecords) {
  proto::Exec req;
  req.StreamID = "s1";
  req.Cmd = "printf hi; exit 4";
  req.Shell = "sh";
  std::vector<proto::ExecOutput> pieces;
  std::mutex mu;
  proto::ExecExit exit = execx::Run(base::Background(), req, [&](const proto::ExecOutput& o) {
    std::lock_guard lk(mu);
    pieces.push_back(o);
  });
  EXPECT_EQ(base::json::Encode(exit).substr(0, 34), R"({"stream_id":"s1","exit_code":4,"d)");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(base::json::Encode(pieces[0]), R"({"stream_id":"s1","stream":"stdout","data":"hi"})");

  req.Shell = "zsh";
  exit = execx::Run(base::Background(), req, [](const proto::ExecOutput&) { FAIL(); });
  EXPECT_EQ(base::json::Encode(exit),
            R"({"stream_id":"s1","exit_code":-1,"error":"shell zsh is not available on linux","duration_ms":0})");
}

}  // namespace
}  // namespace zelk::execx
