// The marker's refresh: at its interval, and at once after the wall clock jumps.
#include "app/marker_refresh.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testutil/poll.h"

namespace zelk::app {
namespace {

using namespace std::chrono_literals;

// A wall clock that runs with the steady one, offset by what the test sets.
struct FakeWall {
  std::atomic<int64_t> offsetNs{0};
  base::WallTime operator()() const {
    return base::Now() + std::chrono::nanoseconds(offsetNs.load());
  }
};

TEST(MarkerRefresh, WallClockJumpsRewriteTheMarkerAtOnce) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds jump;
    bool rewrites;
  } cases[] = {{"set forward by hours", 5h, true},
               {"set back by hours", -5h, true},
               {"forward by a minute and a half", 90s, true},
               {"forward by half a minute", 30s, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wall = std::make_shared<FakeWall>();
    std::atomic<int> writes{0};
    // The interval is far off: only a jump can bring a write within the test.
    MarkerRefresh r(1h, [wall] { return (*wall)(); }, 10ms);
    ASSERT_FALSE(r.Arm([&] {
      writes++;
      return base::Error{};
    }));
    ASSERT_EQ(writes.load(), 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(writes.load(), 1) << "rewritten with no jump";
    wall->offsetNs += c.jump.count();
    if (c.rewrites) {
      EXPECT_TRUE(testutil::Eventually([&] { return writes.load() == 2; }, 5s));
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(writes.load(), 2) << "one jump, one rewrite";
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(writes.load(), 1);
    }
  }
}

}  // namespace
}  // namespace zelk::app
