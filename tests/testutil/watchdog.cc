#include "testutil/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testutil/watchdog_dump.h"

namespace zelk::testutil {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSteps = 40;
constexpr size_t kStepMax = 300;  // bytes of one step kept

// Never destroyed: test threads may note steps while the program ends.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point start = Clock::now();
  std::deque<std::string> steps;
  std::string test;                        // the test running, empty between tests
  std::optional<Clock::time_point> until;  // when it is overdue
  std::chrono::seconds limit{0};           // what until was set to
  bool watching = false;
};

State& state() {
  static State* s = new State();
  return *s;
}

std::chrono::seconds limit() {
  const char* v = std::getenv("ZELK_TEST_WATCHDOG");
  if (!v || !*v) return std::chrono::seconds(240);
  return std::chrono::seconds(std::atol(v));
}

std::string stamp(Clock::time_point t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "+%.3fs",
                std::chrono::duration<double>(t - state().start).count());
  return buf;
}

// The last steps and every thread's stack, to standard error.
void dumpState() {
  std::deque<std::string> steps;
  {
    std::lock_guard lk(state().mu);
    steps = state().steps;
  }
  std::fprintf(stderr, "last steps (oldest first):\n");
  for (const auto& s : steps) std::fprintf(stderr, "  %s\n", s.c_str());
  std::fprintf(stderr, "threads still running:\n");
  std::fflush(stderr);
  DumpThreads();
}

[[noreturn]] void report(const std::string& test, std::chrono::seconds after) {
  std::fprintf(stderr, "\n==== watchdog: %s still running after %llds ====\n", test.c_str(),
               static_cast<long long>(after.count()));
  dumpState();
  std::fprintf(stderr, "==== watchdog: %s ends the test program ====\n", test.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(1);
}

void watch() {
  State& s = state();
  std::unique_lock lk(s.mu);
  for (;;) {
    if (!s.until) {
      s.cv.wait(lk);
      continue;
    }
    auto until = *s.until;
    if (Clock::now() < until) {
      s.cv.wait_until(lk, until);
      continue;
    }
    std::string test = s.test;
    auto after = s.limit;
    lk.unlock();
    report(test, after);
  }
}

// Watches what from now on: the test program is reported when it is still at it d later.
void arm(std::string what, std::chrono::seconds d) {
  if (d.count() <= 0) return;
  State& s = state();
  std::lock_guard lk(s.mu);
  s.test = std::move(what);
  s.until = Clock::now() + d;
  s.limit = d;
  if (!s.watching) {
    s.watching = true;
    std::thread(watch).detach();
  }
  s.cv.notify_all();
}

// An exception nobody catches ends the program where it was thrown, stack intact: the
// stacks show the thread and the call that threw, which the message alone does not.
[[noreturn]] void onTerminate() {
  std::string what = "no exception";
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = std::string("exception: ") + x.what();
    } catch (...) {
      what = "an exception of another type";
    }
  }
  std::string test;
  {
    std::lock_guard lk(state().mu);
    test = state().test;
  }
  std::fprintf(stderr, "\n==== watchdog: std::terminate (%s) during %s ====\n", what.c_str(),
               test.empty() ? "no test" : test.c_str());
  dumpState();
  std::fflush(stderr);
  std::fflush(stdout);
  std::abort();
}

class Listener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    Step("test " + name + " started");
    arm(name, limit());
  }
  // The program's own end (threads still running, static destruction) may hang too.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    Step("all tests done; the program ends");
    arm("the test program's exit", std::min(limit(), std::chrono::seconds(60)));
  }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    Step(std::string("failure at ") + (r.file_name() ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) +
         ": " + r.summary());
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    Step(std::string("test ") + info.name() + " ended");
    State& s = state();
    std::lock_guard lk(s.mu);
    s.test.clear();
    s.until.reset();
    s.cv.notify_all();
  }
};

const bool registered = [] {
  state();  // the clock of the steps starts with the program
  std::set_terminate(onTerminate);
  ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
  return true;
}();

}  // namespace

void Step(std::string_view what) {
  std::string line = stamp(Clock::now()) + " " + std::string(what.substr(0, kStepMax));
  if (what.size() > kStepMax) line += "...";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  State& s = state();
  std::lock_guard lk(s.mu);
  s.steps.push_back(std::move(line));
  if (s.steps.size() > kSteps) s.steps.pop_front();
}

}  // namespace zelk::testutil
