#include "screen/link.h"

#include <algorithm>

namespace zelk::screen {

namespace {

using Seconds = std::chrono::duration<double>;

constexpr uint64_t kMinBudget = 16 * 1024;  // a few tiles: a slice never starves
// A measurement takes this much time of a busy link (the first one less, so
// that little is queued before the loop knows the rate); readings further
// apart than kLongestGap with a send between them may hide an idle moment,
// and are left out.
constexpr double kMeasureSeconds = 0.2;
constexpr double kFirstMeasureSeconds = 0.05;
constexpr auto kLongestGap = std::chrono::milliseconds(40);
constexpr double kFramesPerSecond = 5;          // the pace the changing tiles should fit at
constexpr double kRoomToClimb = 0.8;            // a better quality must fit with this margin
constexpr auto kHoldDown = std::chrono::milliseconds(500);  // between steps down
constexpr auto kHoldUp = std::chrono::milliseconds(1000);   // before a step up
// A tile's size at each quality against quality 70 (busy desktop text, libjpeg's tables).
constexpr double kRelativeSize[] = {1.0, 0.85, 0.74, 0.64};
constexpr int kLevels = sizeof kRelativeSize / sizeof kRelativeSize[0];

}  // namespace

Link::Link(LinkLimits limits) : limits_(limits) {}

void Link::Observe(Clock::time_point at, uint64_t handed, uint64_t queued) {
  const uint64_t departed = handed > queued ? handed - queued : 0;
  if (!have_) departed_ = departed;  // a new count: no earlier reading to compare with
  // A reading may count bytes twice for a moment (a message half handed to
  // the system), so that fewer seem to have left than before: its time still
  // counts, and the bytes count once they show as left.
  // Readings further apart count only when nothing was handed over between
  // them: then the queue only drained, and never ran empty while it still holds.
  if (have_ && queued_ > 0 && queued > 0 && at > at_ && (at - at_ <= kLongestGap || handed == handed_)) {
    busyBytes_ += static_cast<double>(departed > departed_ ? departed - departed_ : 0);
    busySeconds_ += Seconds(at - at_).count();
    if (busySeconds_ >= (rate_ > 0 ? kMeasureSeconds : kFirstMeasureSeconds)) {
      const double sample = busyBytes_ / busySeconds_;
      rate_ = rate_ > 0 ? (rate_ + sample) / 2 : sample;
      busyBytes_ = busySeconds_ = 0;
    }
  }
  have_ = true;
  at_ = at;
  handed_ = handed;
  departed_ = std::max(departed, departed_);
  queued_ = queued;
}

uint64_t Link::Budget() const {
  if (rate_ <= 0) return limits_.maxQueued;
  const double b = rate_ * Seconds(limits_.lag).count();
  return std::clamp(static_cast<uint64_t>(b), std::min(kMinBudget, limits_.maxQueued), limits_.maxQueued);
}

void Link::Frame(Clock::time_point at, size_t moved, size_t sent, size_t bytes) {
  moved_ = 0.7 * moved_ + 0.3 * static_cast<double>(moved);
  if (sent > 0) {
    const double per = static_cast<double>(bytes) / static_cast<double>(sent);
    perTile_ = perTile_ > 0 ? 0.7 * perTile_ + 0.3 * per : per;
  }
  const double rate = Slow() ? rate_ : 0;  // 0: as much as it takes
  auto step = [&](int to) {
    if (perTile_ > 0) perTile_ *= kRelativeSize[to] / kRelativeSize[level_];
    level_ = to;
    changedAt_ = at;
  };
  const double demand = moved_ * perTile_ * kFramesPerSecond;
  if (rate > 0 && perTile_ > 0 && demand > rate && level_ + 1 < kLevels && at - changedAt_ >= kHoldDown) {
    step(level_ + 1);
  } else if (level_ > 0 && at - changedAt_ >= kHoldUp &&
             (rate <= 0 || demand * kRelativeSize[level_ - 1] / kRelativeSize[level_] < kRoomToClimb * rate)) {
    step(level_ - 1);
  }
}

void AckedBytes::Sent(Clock::time_point at, uint64_t handed) {
  if (sends_.size() == kMaxSends) sends_.pop_front();
  sends_.push_back({handed, at});
}

uint64_t AckedBytes::Waiting(Clock::time_point at, uint64_t handed, uint64_t received, double rate) {
  if (received > received_) {
    // The last send the viewer has received whole: its acknowledgement took this long.
    std::optional<Clock::time_point> sentAt;
    while (!sends_.empty() && sends_.front().first <= received) {
      sentAt = sends_.front().second;
      sends_.pop_front();
    }
    if (sentAt && (!shortest_ || at - *sentAt < *shortest_)) shortest_ = at - *sentAt;
    received_ = received;
  }
  const uint64_t unacked = handed > received ? handed - received : 0;
  const double path = shortest_ ? rate * Seconds(*shortest_).count() : 0;
  return static_cast<double>(unacked) > path ? unacked - static_cast<uint64_t>(path) : 0;
}

}  // namespace zelk::screen
