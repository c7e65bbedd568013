#include "app/marker_refresh.h"

namespace zelk::app {

MarkerRefresh::MarkerRefresh(std::chrono::nanoseconds every, std::function<base::WallTime()> wall,
                             std::chrono::nanoseconds check)
    : every_(every), check_(check), wall_(std::move(wall)), thread_([this] { loop(); }) {}

std::chrono::nanoseconds MarkerRefresh::skew() const {
  return wall_().time_since_epoch() - std::chrono::steady_clock::now().time_since_epoch();
}

MarkerRefresh::~MarkerRefresh() {
  {
    std::lock_guard lk(mu);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

base::Error MarkerRefresh::Arm(std::function<base::Error()> write) {
  std::unique_lock lk(mu);
  write_ = std::move(write);
  uint64_t mine = ++wanted_;
  cv_.notify_all();
  cv_.wait(lk, [&] { return done_ >= mine || stopped_; });
  if (done_ < mine) return base::NewError("marker not written: the session is over");
  return result_;
}

void MarkerRefresh::loop() {
  using clock = std::chrono::steady_clock;
  std::unique_lock lk(mu);
  auto due = clock::now() + every_;
  auto last_skew = skew();
  for (;;) {
    bool asked = cv_.wait_until(lk, std::min(due, clock::now() + check_),
                                [&] { return stopping_ || wanted_ > done_; });
    if (stopping_) break;
    auto now_skew = skew();
    bool jumped = now_skew - last_skew > kJump || last_skew - now_skew > kJump;
    last_skew = now_skew;
    if (!asked && !jumped && clock::now() < due) continue;
    due = clock::now() + every_;
    if (!asked && !write_) continue;  // nothing armed yet
    auto write = write_;
    uint64_t gen = wanted_;
    lk.unlock();
    // A failed refresh leaves the older marker in place; the next interval tries again.
    base::Error err = write();
    lk.lock();
    done_ = gen;
    result_ = err;
    cv_.notify_all();
  }
  stopped_ = true;
  cv_.notify_all();
}

}  // namespace zelk::app
