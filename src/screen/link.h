// What the stream loop knows of its link: the rate at which bytes leave the
// sink (measured while bytes wait in it, the only time the link shows what it
// carries), the bytes the loop may keep queued so that a new picture waits
// about a set time at most, and the JPEG quality at which the tiles that keep
// changing fit in the link about five times a second. Until the link has shown
// a rate it counts as fast: the queue's byte limit holds alone, at quality 70.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace zelk::screen {

struct LinkLimits {
  std::chrono::milliseconds lag{100};  // what the queued bytes may take to leave
  uint64_t maxQueued = 1 << 20;        // bytes queued at most, however fast the link
};

class Link {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kQualities[] = {70, 55, 40, 30};

  explicit Link(LinkLimits limits);

  // A reading of the sink: every byte handed to it so far, and those of them
  // still queued.
  void Observe(Clock::time_point at, uint64_t handed, uint64_t queued);
  // The queued bytes are counted another way from the next reading on: the
  // rate's measurement starts again from there.
  void Recount() { have_ = false; }
  // One frame's tiles: how many changed since the previous frame, and the
  // count and bytes of the changed tiles sent at the current quality.
  void Frame(Clock::time_point at, size_t moved, size_t sent, size_t bytes);

  double Rate() const { return rate_; }  // bytes a second; 0 while unknown
  // The bytes that may be queued: the rate's worth of the lag, within bounds.
  uint64_t Budget() const;
  // The budget is below the byte limit: frames go in slices that fit it.
  bool Slow() const { return Budget() < limits_.maxQueued; }
  int Quality() const { return kQualities[level_]; }

 private:
  LinkLimits limits_;
  double rate_ = 0;
  bool have_ = false;  // a previous reading
  Clock::time_point at_{};
  uint64_t handed_ = 0;
  uint64_t departed_ = 0;
  uint64_t queued_ = 0;
  double busyBytes_ = 0;  // of the current measurement
  double busySeconds_ = 0;

  int level_ = 0;
  double moved_ = 0;    // changed tiles a frame, smoothed
  double perTile_ = 0;  // bytes of a tile at the current quality, smoothed; 0 while unknown
  Clock::time_point changedAt_{};
};

// What a viewer's acknowledgements tell of the bytes on their way: those sent
// and not yet received, less what the path itself holds (the link's rate for
// the shortest time an acknowledgement has taken), wait in the transport's
// buffers as long as a new byte would.
class AckedBytes {
 public:
  using Clock = Link::Clock;
  // After each send: every byte handed over so far.
  void Sent(Clock::time_point at, uint64_t handed);
  // A reading at `at`: the bytes the viewer says it received, and the link's
  // rate (0 while unknown: the path's share is not known either).
  uint64_t Waiting(Clock::time_point at, uint64_t handed, uint64_t received, double rate);

 private:
  static constexpr size_t kMaxSends = 4096;  // a viewer that stops acknowledging holds no more
  std::deque<std::pair<uint64_t, Clock::time_point>> sends_;  // bytes handed by then, oldest first
  uint64_t received_ = 0;
  std::optional<Clock::duration> shortest_;
};

}  // namespace zelk::screen
