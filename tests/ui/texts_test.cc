#include "ui/texts.h"

#include <gtest/gtest.h>

#include "proto/messages.h"
#include "ui/summary.h"

namespace zelk::ui {
namespace {

TEST(TextsTest, ValidCode) {
  struct Case {
    std::string in;
    bool valid;
    std::string code;
  };
  const Case cases[] = {
      {"123456", true, "123456"},
      {"  123-456 \n", true, "123456"},
      {"123 456", true, "123456"},
      {"1 2-3 4-5 6", true, "123456"},
      {"\u00a0123456\u3000", true, "123456"},  // pasted with no-break and wide spaces around it
      {"12345", false, ""},
      {"1234567", false, ""},
      {"12345a", false, ""},
      {"12 34 5", false, ""},
      {"", false, ""},
      {"\xd9\xa1\xd9\xa2\xd9\xa3", false, ""},  // Arabic-Indic digits are not ASCII digits
      {"123\t456", false, ""},                  // only spaces and dashes are dropped inside
  };
  for (const Case& c : cases) {
    CodeCheck r = ValidCode(c.in);
    EXPECT_EQ(r.valid, c.valid) << c.in;
    EXPECT_EQ(r.code, c.code) << c.in;
  }
}

TEST(TextsTest, ConsentText) {
  proto::SessionRequest r;
  r.TechName = "Dana";
  r.OrgName = "Vardelune Tech";
  r.Capabilities = {"exec"};
  EXPECT_EQ(ConsentText(r),
            "Dana from Vardelune Tech is asking to connect to this computer.\n\n"
            "If you allow it, they will be able to:\n"
            "  - run commands on this computer\n"
            "  - copy files to and from this computer\n"
            "  - chat with you\n"
            "  - see system information (hardware, disks, network)\n"
            "  - view your screen, and control the mouse and keyboard if they switch to control\n"
            "    (you are always told when this starts, and can stop it at any time)\n\n"
            "You can end the session at any time from the Remote Support icon in the taskbar notification area.\n\n"
            "Allow this session?");
  r.OrgName.clear();
  EXPECT_EQ(ConsentText(r).substr(0, 40), "Dana from your support provider is askin");
}

TEST(TextsTest, IntakeIntroAndHelpTypes) {
  EXPECT_EQ(IntakeIntro("Vardelune Tech"),
            "Tell Vardelune Tech who you are and what you need. A technician will connect to help you as soon as one "
            "is free.");
  EXPECT_EQ(IntakeIntro("").substr(0, 30), "Tell your support provider who");
  ASSERT_EQ(HelpTypes.size(), 8u);
  EXPECT_EQ(HelpTypes.front(), "Free diagnostics");
  EXPECT_EQ(HelpTypes[2], "Virus or pop-ups");
  EXPECT_EQ(HelpTypes.back(), "Other");
}

TEST(TextsTest, SummaryTextAndFileName) {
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
