#include "base/duration.h"

#include <gtest/gtest.h>

namespace zelk::base {
namespace {

using namespace std::chrono_literals;

TEST(Duration, CompactText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{0s, "0s"},   {1s, "1s"},         {15s, "15s"},   {60s, "1m0s"},     {256s, "4m16s"},
               {6min, "6m0s"}, {1h, "1h0m0s"},     {90min, "1h30m0s"}, {3661s, "1h1m1s"}, {1499ms, "1s"},
               {1500ms, "2s"}, {30min, "30m0s"},   {26h, "26h0m0s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace zelk::base
