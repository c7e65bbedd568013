#include "app/marker_refresh.h"

namespace zelk::app {

MarkerRefresh::MarkerRefresh(std::chrono::nanoseconds every)
    : every_(every), thread_([this] { loop(); }) {}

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
  std::unique_lock lk(mu);
  for (;;) {
    bool asked = cv_.wait_for(lk, every_, [&] { return stopping_ || wanted_ > done_; });
    if (stopping_) break;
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
