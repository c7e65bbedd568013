#include "base/clock.h"

#include <gtest/gtest.h>

namespace zelk::base {
namespace {

using namespace std::chrono_literals;

WallTime At(long long secs, long long nanos = 0) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

TEST(Clock, FormatUTC) {
  EXPECT_EQ(FormatRFC3339UTC(At(1709629621, 250000000)), "2024-03-05T09:07:01Z");
  EXPECT_EQ(FormatRFC3339NanoUTC(At(1709629621, 250000000)), "2024-03-05T09:07:01.25Z");
  EXPECT_EQ(FormatRFC3339NanoUTC(At(0)), "1970-01-01T00:00:00Z");
}

TEST(Clock, ParseAcceptsOffsetsAndFractions) {
  struct Case {
    const char* text;
    WallTime want;
  } cases[] = {{"2024-03-05T09:07:01Z", At(1709629621)},
               {"2024-03-05T10:07:01+01:00", At(1709629621)},
               {"2024-03-05T09:07:01.5Z", At(1709629621, 500000000)},
               {"2024-02-29T00:00:00-00:30", At(1709166600)}};
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(*t, c.want) << c.text;
  }
  for (const char* bad : {"", "2024-03-05", "2024-03-05 09:07:01Z", "2023-02-29T00:00:00Z", "2024-03-05T09:07:01",
                          "2024-03-05T09:07:01.Z", "2024-13-01T00:00:00Z", "2024-03-05T09:07:01Zjunk",
                          "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  }
}

// Stored dates are read as dates over the whole range of the text (seconds from
// Python's datetime), and written back as they were read.
TEST(Clock, TimestampsHoldEveryYearOfTheText) {
  struct Case {
    const char* text;
    int64_t secs;
    int32_t nanos;
  } cases[] = {{"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
               {"0001-01-01T00:00:00Z", -62135596800, 0},
               {"0000-03-01T00:00:00Z", -62162035200, 0},
               {"2262-04-12T00:00:00+02:00", 9223365600, 0},
               {"2024-03-05T09:07:01.5Z", 1709629621, 500000000}};
  for (const auto& c : cases) {
    auto t = ParseRFC3339Timestamp(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t->Secs, c.secs) << c.text;
    EXPECT_EQ(t->Nanos, c.nanos) << c.text;
  }
  EXPECT_EQ(FormatRFC3339Local(*ParseRFC3339Timestamp("9999-12-31T23:59:59.999999999Z")),
            "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339Local(*ParseRFC3339Timestamp("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseRFC3339Timestamp("9999-12-31T23:59:59Z")->Wall(), WallTime::max());
  EXPECT_EQ(ParseRFC3339Timestamp("0001-01-01T00:00:00Z")->Wall(), WallTime::min());
  WallTime now = Now();
  EXPECT_EQ(Timestamp::From(now).Wall(), now);
  EXPECT_LT(Timestamp::From(At(-1, 999999999)), Timestamp::From(At(0)));
  EXPECT_FALSE(ParseRFC3339Timestamp("2024-13-01T00:00:00Z").ok());
}

}  // namespace
}  // namespace zelk::base
