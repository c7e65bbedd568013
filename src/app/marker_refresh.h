// Keeps the resume marker fresh while a client runs. A marker is refused two
// hours after it was written, but a session or a place in the queue can last
// longer: rewriting it at an interval keeps a long session rejoinable after a
// restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace zelk::app {

class MarkerRefresh {
 public:
  // Repeats the latest write every interval until the object goes.
  explicit MarkerRefresh(std::chrono::nanoseconds every);
  ~MarkerRefresh();
  MarkerRefresh(const MarkerRefresh&) = delete;
  MarkerRefresh& operator=(const MarkerRefresh&) = delete;

  // Writes the marker now and keeps the write for the refreshes; returns the
  // write's failure. The writes all happen on one thread, so a refresh of an
  // older marker can never land after a newer one.
  base::Error Arm(std::function<base::Error()> write);

 private:
  void loop();

  std::chrono::nanoseconds every_;
  // A plain condition variable and flag rather than a stop token: MinGW's
  // libstdc++ can lose the wake-up that a stop request's callback waits for.
  std::mutex mu;
  std::condition_variable cv_;
  std::function<base::Error()> write_;
  uint64_t wanted_ = 0, done_ = 0;  // writes asked for by Arm, and written
  base::Error result_;              // of the last write
  bool stopping_ = false;  // the object is going
  bool stopped_ = false;   // the loop has ended
  std::thread thread_;  // last: stops before the fields it uses go
};

}  // namespace zelk::app
