#include "client/backoff.h"

#include <gtest/gtest.h>

namespace zelk::client {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(Backoff, DoublesFromOneSecondUpToTheCap) {
  struct Case {
    int attempt;
    nanoseconds cap, base;
  } cases[] = {
      {0, 5min, 1s},  {1, 5min, 2s},    {2, 5min, 4s},    {3, 5min, 8s},       {8, 5min, 256s},
      {9, 5min, 5min}, {40, 5min, 5min}, {4, 15s, 15s},    {100, 15s, 15s},     {0, 500ms, 500ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Backoff(c.attempt, c.cap, 0.0), c.base * 0.8) << c.attempt;
    EXPECT_EQ(Backoff(c.attempt, c.cap, 0.5), c.base) << c.attempt;
    // The largest fraction a 53-bit draw gives never goes past 1.2 times the base.
    EXPECT_LE(Backoff(c.attempt, c.cap, 1.0 - 1.0 / 9007199254740992.0), c.base * 1.2) << c.attempt;
  }
}

TEST(Backoff, RandomDrawsStayInRange) {
  for (int i = 0; i < 1000; i++) {
    auto d = Backoff(9, 5min);
    EXPECT_GE(d, 240s);
    EXPECT_LT(d, 360s);
  }
}

TEST(Backoff, CapIsLoweredWhileASessionOrRequestIsHeld) {
  EXPECT_EQ(backoffCap(0ns, false), 5min);
  EXPECT_EQ(backoffCap(0ns, true), 15s);
  EXPECT_EQ(backoffCap(2s, true), 2s);
  EXPECT_EQ(backoffCap(1min, false), 1min);
  // Whatever the attempt, no wait exceeds 18 s with a session and 360 s without.
  EXPECT_LE(Backoff(50, backoffCap(0ns, true), 0.9999999), 18s);
  EXPECT_LE(Backoff(50, backoffCap(0ns, false), 0.9999999), 360s);
}

}  // namespace
}  // namespace zelk::client
