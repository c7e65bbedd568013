// A second thread for the encoder's batches: Run does a piece of work on the
// caller's thread and, when the helper wakes in time, on the helper as well;
// the work itself hands out its parts (an atomic counter), so whichever thread
// is free takes the next one. Run returns when the work is done on both; it
// never waits for a helper that has not started yet. The thread is joined when
// the object goes.
#pragma once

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

  // work(0) runs on the caller's thread, work(1) maybe on the helper.
  template <class F>
  void Run(F& work) {
    run(&work, [](void* w, int worker) { (*static_cast<F*>(w))(worker); });
  }

 private:
  using Fn = void (*)(void*, int);
  void run(void* work, Fn fn);
  void loop(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  void* work_ = nullptr;  // the batch in progress, until both are done with it
  Fn fn_ = nullptr;
  bool taken_ = false;  // the helper has started on work_
  std::jthread thread_;  // last: starts after the fields above exist
};

}  // namespace zelk::screen
