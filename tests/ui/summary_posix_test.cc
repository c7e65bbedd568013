#include "ui/summary.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "proto/messages.h"

namespace zelk::ui {
namespace {

// The local time zone is set to UTC, so the texts do not depend on the machine.
TEST(SummaryTest, SummaryTextAndFileName) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  base::WallTime t = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{9} +
                     std::chrono::minutes{7} + std::chrono::seconds{42};
  proto::Summary s;
  s.Title = "Session summary";
  s.Body = "Cleaned up start-up programs.";
  EXPECT_EQ(SummaryText(t, s),
            "Session summary\nFrom: your technician\nDate: Tuesday, March 5, 2024 09:07\n\n"
            "Cleaned up start-up programs.\n");
  s.From = "Dana";
  EXPECT_EQ(SummaryText(t, s).substr(16, 11), "From: Dana\n");
  EXPECT_EQ(FileNameFor(t, s), "Support summary 2024-03-05 0907.txt");
  EXPECT_EQ(describedAs(s), "a summary of this session");
  s.Kind = "report";
  EXPECT_EQ(FileNameFor(t, s), "Computer health report 2024-03-05 0907.txt");
  EXPECT_EQ(describedAs(s), "a health report for your computer");
  // December, a Sunday, a day above 9, the evening.
  base::WallTime d = std::chrono::sys_days{std::chrono::year{2023} / 12 / 31} + std::chrono::hours{23} +
                     std::chrono::minutes{59};
  EXPECT_NE(SummaryText(d, s).find("Date: Sunday, December 31, 2023 23:59\n"), std::string::npos);
}

}  // namespace
}  // namespace zelk::ui
