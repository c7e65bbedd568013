#include "ui/texts.h"

#include <gtest/gtest.h>

#include "proto/messages.h"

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

}  // namespace
}  // namespace zelk::ui
