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
  uint64_t departed_ = 0;
  uint64_t queued_ = 0;
  double busyBytes_ = 0;  // of the current measurement
  double busySeconds_ = 0;

  int level_ = 0;
  double moved_ = 0;    // changed tiles a frame, smoothed
  double perTile_ = 0;  // bytes of a tile at the current quality, smoothed; 0 while unknown
  Clock::time_point changedAt_{};
};

}  // namespace zelk::screen
