// A base for test stand-ins that remember what happened to them: a test waits
// for a condition on what was recorded, or reads it under the same lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelk::testutil {

class Recorder {
 public:
  template <class F>
  bool WaitFor(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return cond(); });
  }
  template <class F>
  auto With(F f) {
    std::lock_guard lk(mu_);
    return f();
  }

 protected:
  // Notifies while holding the lock: a test that sees the change may destroy the
  // recorder at once, and the notifying thread must be done with it by then.
  template <class F>
  void Update(F f) {
    std::lock_guard lk(mu_);
    f();
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace zelk::testutil
