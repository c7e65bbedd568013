// Run with processes that do not behave: stand-ins, because a process that not
// even a kill ends (stuck in the kernel on a dead network mount) cannot be made here.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "execx/run.h"

namespace zelk::execx {
namespace {

using namespace std::chrono_literals;

// Released by the test at its end, so that nothing of the stand-in outlives it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  bool WaitFor(std::chrono::nanoseconds d) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, d, [&] { return open; });
  }
  void Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });
  }
};

// A pipe that never delivers anything and never ends until interrupted.
class SilentPipe : public platform::PipeReader {
 public:
  explicit SilentPipe(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  base::Result<size_t> Read(char*, size_t) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return interrupted_ || gate_->open; });
    return size_t{0};
  }
  void Interrupt() override {
    std::lock_guard lk(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

// A process that no signal ends: it holds its pipes and never exits.
class UnkillableProcess : public platform::Process {
 public:
  explicit UnkillableProcess(std::shared_ptr<Gate> gate) : gate_(gate), out_(gate), err_(gate) {}
  uint32_t Pid() const override { return 4242; }
  platform::PipeWriter* Stdin() override { return nullptr; }
  platform::PipeReader* Stdout() override { return &out_; }
  platform::PipeReader* Stderr() override { return &err_; }
  bool WaitExit(const base::Context& ctx) override {
    while (!ctx.Done()) {
      if (gate_->WaitFor(10ms)) return true;
    }
    return false;
  }
  bool WaitExitFor(std::chrono::nanoseconds d) override { return gate_->WaitFor(d); }
  base::Result<uint32_t> Wait() override {
    gate_->Wait();
    return 0u;
  }
  base::Error Kill() override { return base::Error(); }
  base::Error KillTree() override { return base::Error(); }

 private:
  std::shared_ptr<Gate> gate_;
  SilentPipe out_, err_;
};

TEST(RunWith, UnkillableProcessDoesNotHoldTheEnd) {
  auto gate = std::make_shared<Gate>();
  auto starter = [&](const platform::ProcessSpec&) -> base::Result<std::unique_ptr<platform::Process>> {
    return std::unique_ptr<platform::Process>(std::make_unique<UnkillableProcess>(gate));
  };
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto result = std::async(std::launch::async, [&, c = ctx] {
    return detail::RunWith(starter, c, "", "anything", "", 0, [](std::string_view, std::string_view) {});
  });
  std::this_thread::sleep_for(100ms);
  cancel();  // the technician cancels; the kills go unheard
  bool ended = result.wait_for(2 * kKillGrace + kDrainGrace + 5s) == std::future_status::ready;
  gate->Open();  // lets a stuck Run go, so that the test can report it
  ASSERT_TRUE(ended) << "the end waited for a process that does not die";
  RunResult r = result.get();
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.error, "cancelled");
}

}  // namespace
}  // namespace zelk::execx
