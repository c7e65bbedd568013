// The stream loop against a link that carries a set number of bytes a second:
// on a slow one the picture waits about the lag budget at most, quality steps
// down while the changing tiles do not fit and every tile ends sharp once the
// screen is still; on a fast one every frame goes whole at quality 70.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "base/log.h"
#include "screen/session.h"
#include "screen/session_fakes.h"
#include "screen/tiles.h"
#include "screen/tiles_test_util.h"

namespace zelk::screen {
namespace {

using namespace zelk::screen::testing;
using testutil::Pattern;
using testutil::QualityOf;

// First in, first out at `rate` bytes a second (0: at once). A message has
// left when its last byte has; what has not left is queued.
class FakeLink : public Waitable {
 public:
  struct Sent {
    TileHeader h;
    int quality;
    Clock::time_point handed, left;
    size_t bytes;
  };
  // hidden: the sink tells nothing of its queue, as a data channel's transport
  // does not of the bytes it holds.
  explicit FakeLink(double rate, bool hidden = false) : rate_(rate), hidden_(hidden) {}

  Relay Sink() {
    return Relay([this](std::string_view bytes) { return send(bytes); },
                 [this] { return hidden_ ? uint64_t{0} : Unsent(); });
  }
  uint64_t Unsent() {
    return With([&] {
      const auto now = Clock::now();
      if (rate_ <= 0 || free_ <= now) return uint64_t{0};
      return static_cast<uint64_t>(std::chrono::duration<double>(free_ - now).count() * rate_);
    });
  }
  // The bytes that have left, whole messages only (what a viewer has received).
  uint64_t Left() {
    return With([&] {
      const auto now = Clock::now();
      uint64_t n = 0;
      for (const auto& t : sent_)
        if (t.left <= now) n += t.bytes;
      return n;
    });
  }
  std::vector<Sent> All() {
    return With([&] { return sent_; });
  }

 private:
  base::Error send(std::string_view bytes) {
    Update([&] {
      const auto now = Clock::now();
      Clock::time_point left = now;
      if (rate_ > 0) {
        free_ = std::max(free_, now) + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(bytes.size()) / rate_));
        left = free_;
      }
      sent_.push_back({ParseTile(bytes), QualityOf(std::string(bytes)), now, left, bytes.size()});
    });
    return base::Error();
  }
  const double rate_;
  const bool hidden_;
  Clock::time_point free_{};
  std::vector<Sent> sent_;
};

constexpr int kW = 1024, kH = 512;  // 8 x 4 tiles
constexpr int kProbeX = 7 * 128, kProbeY = 3 * 128;  // the last tile in row-major order

// Text-like detail over a smooth picture: tiles of a few kilobytes, as a
// busy desktop gives.
Frame Busy(uint32_t seed) {
  Frame f = Pattern(kW, kH, seed);
  uint32_t r = seed * 747796405u + 1;
  for (size_t i = 0; i < f.Pix.size(); i += 4) {
    r = r * 1664525u + 1013904223u;
    const uint8_t dot = (r >> 27) == 0 ? 0x60 : 0;
    for (int c = 0; c < 3; c++) f.Pix[i + c] ^= dot;
  }
  return f;
}

// A screen that scrolls (every tile but the probe's changes in every frame)
// until told to stand still, with a probe tile whose colour changes every
// probePeriod; it notes when each colour was first captured and what the link
// held at each capture.
class ScrollingScreen : public Waitable {
 public:
  explicit ScrollingScreen(FakeLink& link) : link_(link) {}
  std::function<base::Result<Frame>(int)> Script() {
    return [this](int n) -> base::Result<Frame> {
      const auto now = Clock::now();
      const uint64_t queued = link_.Unsent();
      int probe = 0;
      uint32_t seed = 0;
      Update([&] {
        if (start_ == Clock::time_point{}) start_ = now;
        probe = static_cast<int>((now - start_) / probePeriod);
        if (!probeSeen_.count(probe)) probeSeen_[probe] = now;
        if (!still) lastScroll_ = n;
        seed = static_cast<uint32_t>(lastScroll_);
        queuedAtCapture_.push_back({now, queued});
      });
      Frame f = Busy(seed);
      for (int y = kProbeY; y < kH; y++) {
        for (int x = kProbeX; x < kW; x++) {
          uint8_t* p = f.Pix.data() + (static_cast<size_t>(y) * kW + x) * 4;
          p[0] = static_cast<uint8_t>(probe * 40);
          p[1] = static_cast<uint8_t>(probe * 90);
          p[2] = 128;
          p[3] = 0;
        }
      }
      return f;
    };
  }
  std::map<int, Clock::time_point> ProbeSeen() {
    return With([&] { return probeSeen_; });
  }
  std::vector<std::pair<Clock::time_point, uint64_t>> QueuedAtCapture() {
    return With([&] { return queuedAtCapture_; });
  }
  std::atomic<bool> still{false};
  const std::chrono::milliseconds probePeriod{500};

 private:
  FakeLink& link_;
  Clock::time_point start_{};
  int lastScroll_ = 0;
  std::map<int, Clock::time_point> probeSeen_;
  std::vector<std::pair<Clock::time_point, uint64_t>> queuedAtCapture_;
};

// The bytes of one whole frame of the scrolling screen at quality 70.
size_t FullFrameBytes() {
  Encoder enc;
  size_t n = 0;
  for (const auto& t : enc.encode(Busy(1), true)) n += t.size();
  return n;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.capturer = [this]() -> base::Result<std::unique_ptr<Capturer>> {
      return std::unique_ptr<Capturer>(new FakeCapturer(cap));
    };
    timing.fullEvery = std::chrono::hours(1);  // only the first frame is full
    timing.statsEvery = 300ms;
  }
  void TearDown() override {
    if (s) {
      s->Close("test over");
      EXPECT_TRUE(s->WaitStreamEnded(10s));
    }
  }
  // The link and the screen belong to the fixture: the stream uses them until TearDown
  // has ended it, after a test's body (and its locals) are gone.
  FakeLink& MakeLink(double rate, bool hidden = false) {
    link_ = std::make_unique<FakeLink>(rate, hidden);
    return *link_;
  }
  ScrollingScreen& MakeScreen(FakeLink& link) {
    screen_ = std::make_unique<ScrollingScreen>(link);
    return *screen_;
  }
  void StartRelay(FakeLink& link) {
    proto::ScreenStart r;
    r.ViewerID = "v1";
    r.Transport = "relay";
    auto started = Start(wire.SendFn(), link.Sink(), base::Logger(logs), ends.Fn(), r, f, timing);
    ASSERT_TRUE(started.ok());
    s = *started;
  }

  Factories f;
  Timing timing;
  std::shared_ptr<FakeCapturer::Shared> cap = std::make_shared<FakeCapturer::Shared>();
  Wire wire;
  Ends ends;
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::unique_ptr<FakeLink> link_;
  std::unique_ptr<ScrollingScreen> screen_;
  std::shared_ptr<Session> s;
};

// The waits below follow the loop's progress (its captures), not the clock
// alone: on a loaded machine the encoder takes longer over a frame, and the
// link's timing stays what it is.
TEST_F(StreamTest, SlowLinkKeepsThePictureFreshAtALowerQualityAndEndsSharp) {
  // The link carries one and a half whole frames a second at quality 70: the
  // changing tiles fit five times a second at none of the qualities.
  const double rate = 1.5 * static_cast<double>(FullFrameBytes());
  FakeLink& link = MakeLink(rate);
  ScrollingScreen& screen = MakeScreen(link);
  cap->script = screen.Script();
  StartRelay(link);
  ASSERT_TRUE(cap->WaitFor([&] { return !link.All().empty(); }));
  // Once the first (whole) frame has left and the rate is known, the loop
  // captures only while the link holds at most its budget.
  const auto settled = link.All().front().handed + 2500ms;
  auto capturesAfter = [&](Clock::time_point t) {
    size_t n = 0;
    for (auto [at, queued] : screen.QueuedAtCapture()) n += at > t;
    return n;
  };
  // Scrolls for 5 s, and on a slow machine until the loop has captured 40
  // frames since it settled (the quality's steps down take a second and a half
  // of them at least).
  const auto start = Clock::now();
  while (Clock::now() < start + 60s && (Clock::now() < start + 5s || capturesAfter(settled) < 40))
    std::this_thread::sleep_for(50ms);
  const auto scrolled = Clock::now();
  screen.still = true;

  const double budget = std::max(16384.0, rate * std::chrono::duration<double>(timing.lag).count());
  std::vector<Clock::time_point> before;  // the captures while it scrolled
  for (auto [at, queued] : screen.QueuedAtCapture()) {
    if (at <= scrolled) before.push_back(at);
    if (at > settled) {
      EXPECT_LE(static_cast<double>(queued), 1.2 * budget);
    }
  }

  // Every new colour of the probe leaves the link soon after it was handed
  // over: the queue ahead of it is about the budget's worth (here under
  // 100 ms), not whole frames (0.7 s each at quality 70). (From the capture
  // on, the encoder's time counts too, which a loaded machine stretches.) The
  // last colours' tiles may still be on their way to the link.
  auto probeTile = [&](const std::vector<FakeLink::Sent>& sent, Clock::time_point seen) {
    return std::find_if(sent.begin(), sent.end(), [&](const FakeLink::Sent& t) {
      return t.h.x == kProbeX && t.h.y == kProbeY && t.handed >= seen;
    });
  };
  const auto probesSeen = screen.ProbeSeen();
  ASSERT_TRUE(cap->WaitFor(
      [&] {
        auto sent = link.All();
        for (auto [probe, seen] : probesSeen)
          if (seen <= scrolled && probeTile(sent, seen) == sent.end()) return false;
        return true;
      },
      30s));
  auto sent = link.All();
  int probes = 0;
  for (auto [probe, seen] : probesSeen) {
    if (seen < settled || seen > scrolled) continue;
    auto tile = probeTile(sent, seen);
    ASSERT_NE(tile, sent.end()) << "probe " << probe;
    EXPECT_LE(tile->left - tile->handed, 500ms) << "probe " << probe;
    probes++;
  }
  EXPECT_GE(probes, 3);

  // The scrolling tiles of the last 15 captures before it stood still went at
  // the lowest quality.
  ASSERT_GE(before.size(), 15u);
  const auto lastFrames = before[before.size() - 15];
  int low = 0, scrolling = 0;
  for (const auto& t : sent) {
    if (t.handed < lastFrames || t.handed > scrolled || (t.h.x == kProbeX && t.h.y == kProbeY)) continue;
    scrolling++;
    low += t.quality <= 32;
  }
  EXPECT_GT(scrolling, 0);
  EXPECT_GE(low, scrolling * 9 / 10);
  EXPECT_TRUE(logs->WaitLine(R"("msg":"screen link","rate":)"));
  EXPECT_TRUE(logs->WaitLine(R"(,"quality":30,"budget":)"));

  // Still: every tile's last picture is at quality 70 within three seconds
  // (here a little more, 5 s, or on a slow machine 60 captures, as many as
  // 4 s give at the loop's full pace).
  auto sharp = [&] {
    std::map<std::pair<int, int>, int> last;
    for (const auto& t : link.All()) last[{t.h.x, t.h.y}] = t.quality;
    if (last.size() != 32) return false;
    for (auto [at, q] : last)
      if (q < 68) return false;
    return true;
  };
  while (!sharp() && Clock::now() < scrolled + 60s &&
         (Clock::now() < scrolled + 5s || capturesAfter(scrolled) < 60))
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sharp());
  EXPECT_TRUE(logs->WaitLine(R"(,"quality":70,"budget":)"));
}

TEST_F(StreamTest, FastLinkSendsEveryFrameWholeAtSeventy) {
  FakeLink& link = MakeLink(0);
  ScrollingScreen& screen = MakeScreen(link);
  cap->script = screen.Script();
  StartRelay(link);
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 12; }));
  s->Close("test over");
  ASSERT_TRUE(s->WaitStreamEnded(10s));
  // Each batch has every scrolling tile, in row-major order, at quality 70.
  auto sent = link.All();
  size_t batches = 0, inBatch = 0;
  int lastIndex = -1;
  for (const auto& t : sent) {
    const int index = t.h.y / 128 * 8 + t.h.x / 128;
    EXPECT_GT(index, lastIndex);
    EXPECT_NEAR(t.quality, 70, 2);
    lastIndex = index;
    inBatch++;
    if (t.h.flags & 1) {
      EXPECT_GE(inBatch, 31u);
      batches++;
      inBatch = 0;
      lastIndex = -1;
    }
  }
  EXPECT_GE(batches, 10u);
  EXPECT_EQ(logs->Count(R"("quality":70)"), logs->Count(R"("msg":"screen link")"));
}

// The viewer's count of the bytes it received stands for what a slow link's
// transport hides: with nothing acknowledged the loop waits; an
// acknowledgement lets it go on; a viewer that falls silent is not waited for
// beyond a few seconds.
TEST_F(StreamTest, ViewerAcknowledgementsHoldTheLoopBack) {
  FakeLink& link = MakeLink(4e6);  // 4 MB/s: a slow link for the budget
  ScrollingScreen& screen = MakeScreen(link);
  cap->script = screen.Script();
  StartRelay(link);
  auto handed = [&] {
    size_t n = 0;
    for (const auto& t : link.All()) n += t.bytes;
    return n;
  };
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 5; }));
  s->Input(R"({"t":"ack","n":0})");
  std::this_thread::sleep_for(300ms);
  s->Input(R"({"t":"ack","n":0})");  // still there, still at nothing
  const size_t held = cap->Count();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(cap->Count(), held);
  s->Input(R"({"t":"ack","n":)" + std::to_string(handed()) + "}");
  EXPECT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= held + 3; }));
  std::this_thread::sleep_for(300ms);
  const size_t silent = cap->Count();
  EXPECT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= silent + 3; }, 6s));
}

// A transport that hides its queue (a data channel's SCTP) from the start: a
// viewer that acknowledges what it receives keeps the loop from filling it
// before the rate is known, so the picture is fresh from the moment the first
// whole frame has left.
TEST_F(StreamTest, AcknowledgedStartKeepsAHiddenQueueShort) {
  const double rate = 1.5 * static_cast<double>(FullFrameBytes());
  FakeLink& link = MakeLink(rate, true);
  ScrollingScreen& screen = MakeScreen(link);
  cap->script = screen.Script();
  StartRelay(link);
  // The viewer acknowledges every 30 ms what has reached it.
  std::atomic<bool> over{false};
  std::thread viewer([&] {
    while (!over) {
      s->Input(R"({"t":"ack","n":)" + std::to_string(link.Left()) + "}");
      std::this_thread::sleep_for(30ms);
    }
  });
  ASSERT_TRUE(cap->WaitFor([&] { return !link.All().empty(); }));
  const auto firstLeft = link.All().front().handed + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(1.0 / 1.5));
  std::this_thread::sleep_for(4s);
  over = true;
  viewer.join();

  // Once the first frame has left, the loop captures only while the link
  // holds about the budget (and what the acknowledgements' pace adds), never
  // frames behind frames.
  const double budget = std::max(16384.0, rate * std::chrono::duration<double>(timing.lag).count());
  int captures = 0;
  for (auto [at, queued] : screen.QueuedAtCapture()) {
    if (at < firstLeft + 500ms) continue;
    EXPECT_LE(static_cast<double>(queued), 2 * budget);
    captures++;
  }
  EXPECT_GE(captures, 5);
  // Every new colour of the probe after that leaves the link soon.
  auto sent = link.All();
  int probes = 0;
  for (auto [probe, seen] : screen.ProbeSeen()) {
    if (seen < firstLeft + 500ms) continue;
    auto tile = std::find_if(sent.begin(), sent.end(), [&](const FakeLink::Sent& t) {
      return t.h.x == kProbeX && t.h.y == kProbeY && t.handed >= seen;
    });
    if (tile == sent.end()) continue;  // captured at the end, not sent yet
    EXPECT_LE(tile->left - tile->handed, 500ms) << "probe " << probe;
    probes++;
  }
  EXPECT_GE(probes, 2);
}

}  // namespace
}  // namespace zelk::screen
