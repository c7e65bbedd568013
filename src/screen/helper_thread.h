// A second thread for the encoder's batches: Run does a piece of work on the
// caller's thread and, when the helper wakes in time, on the helper as well;
// the work itself hands out its parts (an atomic counter), so whichever thread
// is free takes the next one. Run returns when the work is done on both; it
// never waits for a helper that has not started yet. The thread is joined when
// the object goes.
//
// On a machine with more runnable threads than processors the helper can be
// preempted in the middle of a part, and the caller then waits out the
// scheduler's time slice: slower than doing everything alone. A helper that
// kept the caller waiting long (over 1 ms, and over a quarter of the caller's
// own working time) is left out of the runs of the next kSitOut.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zelk::screen {

class HelperThread {
 public:
  HelperThread();
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // work(0) runs on the caller's thread, work(1) maybe on the helper. One
  // caller at a time.
  static constexpr std::chrono::milliseconds kSitOut{1000};

  template <class F>
  void Run(F& work) {
    run(&work, [](void* w, int worker) { (*static_cast<F*>(w))(worker); });
  }

 private:
  using Fn = void (*)(void*, int);
  void run(void* work, Fn fn);
  void loop();

  // A plain condition variable and flag rather than a stop token: MinGW's
  // libstdc++ can lose the wake-up that a stop request's callback waits for,
  // and the destructor then waits forever for the join.
  std::mutex mu_;
  std::condition_variable cv_;
  void* work_ = nullptr;  // the batch in progress, until both are done with it
  Fn fn_ = nullptr;
  bool taken_ = false;  // the helper has started on work_
  bool stopping_ = false;
  std::chrono::steady_clock::time_point sitOutUntil_{};  // the caller's alone till then
  std::thread thread_;  // last: starts after the fields above exist
};

}  // namespace zelk::screen
