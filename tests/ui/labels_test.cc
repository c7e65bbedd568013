#include "ui/labels.h"

#include <gtest/gtest.h>

#include "proto/messages.h"

namespace zelk::ui {
namespace {

TEST(LabelsTest, StateLabels) {
  struct Case {
    std::string state, detail, want;
  };
  const Case cases[] = {
      {"connecting", "", "Connecting..."},
      {"awaiting_consent", "", "Waiting for your approval"},
      {"ended", "read: connection reset", "Session ended"},
      {"queued", "", "Waiting for a technician..."},
      {"queued", "0", "Waiting for a technician..."},
      {"queued", "1", "Waiting for a technician (you are next)"},
      {"queued", "4", "Waiting for a technician (number 4 in line)"},
      {"idle", "Ready for your technician", "Ready for your technician"},
      {"idle", "", "idle"},
      {"reconnecting", "retrying in 4s", "Connection lost, reconnecting (retrying in 4s)"},
      {"something_else", "x", "something_else"},
      {"active", "", "SESSION ACTIVE with Dana"},
  };
  for (const Case& c : cases) EXPECT_EQ(stateLabel(c.state, c.detail, "Dana", ""), c.want) << c.state;
}

TEST(LabelsTest, SuffixNamesScreenAndAI) {
  proto::ScreenStatus screen;
  proto::AIStatus ai;
  EXPECT_EQ(suffixFor(screen, ai), "");
  screen.Active = true;
  screen.Mode = "view";
  EXPECT_EQ(suffixFor(screen, ai), " \u00b7 viewing your screen");
  screen.Mode = "control";
  ai.Active = true;
  EXPECT_EQ(stateLabel("active", "", "Dana", suffixFor(screen, ai)),
            "SESSION ACTIVE with Dana \xc2\xb7 controlling your screen \xc2\xb7 AI assist active");
  screen.Active = false;
  EXPECT_EQ(suffixFor(screen, ai), " \u00b7 AI assist active");
}

TEST(LabelsTest, Banners) {
  proto::ScreenStatus s;
  s.Active = true;
  s.Mode = "control";
  s.StartedBy = "Dana";
  EXPECT_EQ(ScreenBanner(s),
            "Dana can see and control your screen (mouse and keyboard). To stop it, use \"Stop screen sharing\" in the "
            "Remote Support icon menu.");
  s.Mode = "view";
  s.StartedBy = "";
  EXPECT_EQ(ScreenBanner(s),
            "Your technician can see your screen. To stop it, use \"Stop screen sharing\" in the Remote Support icon "
            "menu.");
  proto::AIStatus ai;
  ai.Mode = "auto";
  EXPECT_EQ(AIBanner(ai), "AI assist active (AI can run commands; your technician is watching)");
  ai.Mode = "suggest";
  EXPECT_EQ(AIBanner(ai), "AI assist active (AI suggests; your technician approves each step)");
}

TEST(LabelsTest, MenuTextKeepsAmpersands) {
  EXPECT_EQ(menuText("SESSION ACTIVE with Tom & Jerry \u00b7 R&D"), "SESSION ACTIVE with Tom && Jerry \u00b7 R&&D");
  EXPECT_EQ(menuText("&&"), "&&&&");
  EXPECT_EQ(menuText("Chat with technician..."), "Chat with technician...");
}

}  // namespace
}  // namespace zelk::ui
