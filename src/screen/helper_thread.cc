#include "screen/helper_thread.h"

namespace zelk::screen {

HelperThread::HelperThread() : thread_([this] { loop(); }) {}

HelperThread::~HelperThread() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void HelperThread::run(void* work, Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  if (start < sitOutUntil_) {  // only the caller's thread uses sitOutUntil_
    fn(work, 0);
    return;
  }
  {
    std::lock_guard lock(mu_);
    work_ = work;
    fn_ = fn;
    taken_ = false;
  }
  cv_.notify_all();
  fn(work, 0);
  const auto own = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(mu_);
    if (!taken_) {
      // The caller did everything; the helper must not start on a finished batch.
      work_ = nullptr;
      fn_ = nullptr;
      return;
    }
    cv_.wait(lock, [this] { return work_ == nullptr; });
  }
  const auto end = std::chrono::steady_clock::now();
  if (end - own > std::chrono::milliseconds(1) && (end - own) * 4 > own - start) sitOutUntil_ = end + kSitOut;
}

void HelperThread::loop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return stopping_ || (work_ != nullptr && !taken_); });
    if (stopping_) return;
    taken_ = true;
    void* work = work_;
    Fn fn = fn_;
    lock.unlock();
    fn(work, 1);
    lock.lock();
    work_ = nullptr;
    fn_ = nullptr;
    cv_.notify_all();
  }
}

}  // namespace zelk::screen
