// Keeps the resume marker fresh while a client runs. A marker is refused two
// hours after it was written, but a session or a place in the queue can last
// longer: rewriting it at an interval keeps a long session rejoinable after a
// restart. The age is read on the wall clock and the interval on the steady
// one, so a wall clock set forward (at boot, on a PC with a flat clock battery)
// would age the marker at once: a jump of more than a minute rewrites it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/error.h"

namespace zelk::app {

class MarkerRefresh {
 public:
  // A wall-clock jump larger than this rewrites the marker at once.
  static constexpr std::chrono::minutes kJump{1};

  // Repeats the latest write every interval until the object goes, and when
  // the wall clock has jumped against the steady clock, looked at every check.
  explicit MarkerRefresh(std::chrono::nanoseconds every, std::function<base::WallTime()> wall = base::Now,
                         std::chrono::nanoseconds check = std::chrono::seconds(5));
  ~MarkerRefresh();
  MarkerRefresh(const MarkerRefresh&) = delete;
  MarkerRefresh& operator=(const MarkerRefresh&) = delete;

  // Writes the marker now and keeps the write for the refreshes; returns the
  // write's failure. The writes all happen on one thread, so a refresh of an
  // older marker can never land after a newer one.
  base::Error Arm(std::function<base::Error()> write);

 private:
  void loop();

  // Wall clock less steady clock: constant while neither clock is set.
  std::chrono::nanoseconds skew() const;

  std::chrono::nanoseconds every_, check_;
  std::function<base::WallTime()> wall_;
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
