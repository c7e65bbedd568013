// The link's rate, measured from readings of a sink that a simulated link
// drains at a set rate.
#include "screen/link.h"

#include <gtest/gtest.h>

namespace zelk::screen {
namespace {

using namespace std::chrono_literals;
using Clock = Link::Clock;

// Readings every 10 ms of a sink that always holds bytes and sends them at
// `rate` bytes a second; every third reading, `doubled` bytes of a message
// being handed to the system are counted twice (in the sender's queue and in
// the system's). Returns the link's rate after two seconds.
double Measured(double rate, uint64_t doubled) {
  Link link({100ms, 1 << 20});
  const auto t0 = Clock::now();
  uint64_t handed = 0;
  for (int i = 0; i <= 200; i++) {
    const auto at = t0 + i * 10ms;
    const uint64_t departed = static_cast<uint64_t>(rate * i * 0.01);
    while (handed < departed + 50000) handed += 4000;  // the sender keeps it busy
    link.Observe(at, handed, handed - departed + (i % 3 == 1 ? doubled : 0));
  }
  return link.Rate();
}

TEST(Link, MeasuresTheRateBytesLeaveAt) {
  for (double rate : {250e3, 500e3, 2.5e6}) {
    EXPECT_NEAR(Measured(rate, 0), rate, rate * 0.05) << rate;
    // A moment's double count neither hides time nor adds bytes.
    EXPECT_NEAR(Measured(rate, 4000), rate, rate * 0.1) << rate;
  }
}

// A loaded machine reads the sink seldom: readings far apart still measure
// while nothing was handed over between them.
TEST(Link, MeasuresFromReadingsFarApart) {
  Link link({100ms, 1 << 20});
  const auto t0 = Clock::now();
  uint64_t handed = 200000;
  for (int i = 0; i <= 20; i++) {
    const uint64_t departed = static_cast<uint64_t>(250e3 * i * 0.1);
    if (i % 2 == 0) handed += 25000;  // a send, then a reading 100 ms later without one
    link.Observe(t0 + i * 100ms, handed, handed - departed);
  }
  EXPECT_NEAR(link.Rate(), 250e3, 250e3 * 0.05);
}

TEST(Link, BudgetIsTheLagsWorthWithinBounds) {
  Link link({100ms, 1 << 20});
  EXPECT_EQ(link.Rate(), 0);
  EXPECT_EQ(link.Budget(), 1u << 20);  // unknown: the byte limit alone
  EXPECT_FALSE(link.Slow());
  const auto t0 = Clock::now();
  for (int i = 0; i <= 100; i++) link.Observe(t0 + i * 10ms, 100000 + i * 2500, 100000);
  EXPECT_NEAR(link.Rate(), 250e3, 250e3 * 0.05);
  EXPECT_NEAR(static_cast<double>(link.Budget()), 25e3, 25e3 * 0.05);
  EXPECT_TRUE(link.Slow());
}

}  // namespace
}  // namespace zelk::screen
