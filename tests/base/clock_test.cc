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

}  // namespace
}  // namespace zelk::base
