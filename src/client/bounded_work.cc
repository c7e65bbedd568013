#include "client/bounded_work.h"

#include "base/memory.h"

namespace zelk::client {

BoundedWork::BoundedWork(size_t running, size_t waiting, std::function<void(std::function<void()>)> start)
    : maxRunning_(running), maxWaiting_(waiting), start_(std::move(start)) {}

bool BoundedWork::Add(std::function<void()> fn) {
  {
    std::lock_guard lk(mu);
    if (running_ >= maxRunning_) {
      if (waiting_.size() >= maxWaiting_) return false;
      waiting_.push_back(std::move(fn));
      return true;
    }
    running_++;
  }
  // The new runner starts with this piece: it is not waiting, so it takes no waiting place.
  start_([this, fn = std::move(fn)] {
    fn();
    drain();
  });
  return true;
}

// One runner: takes the oldest waiting piece until none is left.
void BoundedWork::drain() {
  for (;;) {
    std::function<void()> fn;
    bool last = false;
    {
      std::lock_guard lk(mu);
      if (waiting_.empty()) {
        last = --running_ == 0;
      } else {
        fn = std::move(waiting_.front());
        waiting_.pop_front();
      }
    }
    if (!fn) {
      if (last) base::ReturnFreeMemory();
      return;
    }
    fn();
  }
}

}  // namespace zelk::client
