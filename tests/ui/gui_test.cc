// The real Tk windows under an X server, driven with xdotool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "gui_util.h"
#include "ui/chat_window.h"
#include "ui/dialogs.h"
#include "ui/texts.h"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!guiAvailable()) GTEST_SKIP() << "needs DISPLAY, wish and xdotool";
  }

  template <class T>
  static bool pending(std::future<T>& f, std::chrono::milliseconds d = 300ms) {
    return f.wait_for(d) == std::future_status::timeout;
  }
  template <class T>
  static bool finishes(std::future<T>& f) {
    return f.wait_for(10s) == std::future_status::ready;
  }
};

TEST_F(GuiTest, TermsAgreeOnlyWhileTicked) {
  auto agreed = std::async(std::launch::async, [] { return dlgTerms("1. Be nice.\n2. Keep this program open.\n"); });
  std::string w = waitWindow("zelk-terms");
  ASSERT_FALSE(w.empty());
  screenshot("terms-unticked");
  click(w, 464, 560);  // "I agree" while disabled: nothing
  EXPECT_TRUE(pending(agreed));
  click(w, 20, 512);  // tick
  click(w, 20, 512);  // and clear again
  click(w, 464, 560);
  EXPECT_TRUE(pending(agreed)) << "disabled again when the box is cleared";
  click(w, 20, 512);
  screenshot("terms-ticked");
  click(w, 464, 560);
  ASSERT_TRUE(finishes(agreed));
  EXPECT_TRUE(agreed.get());

  auto declined = std::async(std::launch::async, [] { return dlgTerms("Terms"); });
  w = waitWindow("zelk-terms");
  ASSERT_FALSE(w.empty());
  click(w, 20, 512);
  click(w, 565, 560);  // "Decline"
  ASSERT_TRUE(finishes(declined));
  EXPECT_FALSE(declined.get());
}

TEST_F(GuiTest, HelpRequestFormChecksAndAnswers) {
  proto::Intake pre;
  pre.Email = "ana@example.com";
  auto form = std::async(std::launch::async, [&] { return dlgIntake(IntakeIntro("Vardelune Tech"), pre); });
  std::string w = waitWindow("zelk-intake");
  ASSERT_FALSE(w.empty());
  screenshot("intake-empty");
  click(w, 355, 472);  // "Request help" without a name
  ASSERT_FALSE(waitWindow("__tk__messagebox").empty()) << "\"Please enter your name.\"";
  screenshot("intake-no-name");
  key("Return");
  EXPECT_TRUE(pending(form));
  click(w, 200, 93);
  typeText("  Ana Lima ");
  click(w, 355, 472);  // no help type chosen
  ASSERT_FALSE(waitWindow("__tk__messagebox").empty()) << "\"Please choose what you need help with.\"";
  screenshot("intake-no-type");
  key("Return");
  EXPECT_TRUE(pending(form));
  // The focus is on the list now: open it and take the fourth type.
  key("Down");
  key("Down Down Down Return");
  click(w, 200, 400);  // the description
  typeText("It prints blank pages");
  click(w, 355, 472);
  ASSERT_TRUE(finishes(form));
  IntakeResult r = form.get();
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.wantsCode);
  EXPECT_EQ(r.intake.Name, "Ana Lima");
  EXPECT_EQ(r.intake.Email, "ana@example.com");
  EXPECT_EQ(r.intake.Company, "");
  EXPECT_EQ(r.intake.Type, "Printer");
  EXPECT_EQ(r.intake.Description, "It prints blank pages");

  // The code link.
  auto code = std::async(std::launch::async, [&] { return dlgIntake("Intro", pre); });
  w = waitWindow("zelk-intake");
  ASSERT_FALSE(w.empty());
  click(w, 60, 473);
  ASSERT_TRUE(finishes(code));
  r = code.get();
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.wantsCode);
}

TEST_F(GuiTest, PromptAndLogin) {
  auto prompt = std::async(std::launch::async, [] { return dlgPrompt(kRemoteSupport, kCodePrompt); });
  std::string pw = waitWindow("zelk-prompt");
  ASSERT_FALSE(pw.empty());
  click(pw, 200, 272);  // the input box (it has the focus already; the click makes sure before typing)
  typeText("123 456");
  key("Return");
  ASSERT_TRUE(finishes(prompt));
  PromptResult p = prompt.get();
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.text, "123 456");

  auto login = std::async(std::launch::async, [] { return dlgLogin("ana@example.com", kLoginIntro, ""); });
  std::string w = waitWindow("zelk-login");
  ASSERT_FALSE(w.empty());
  key("Return");  // no password yet: the error line, the form stays
  EXPECT_TRUE(pending(login));
  screenshot("login-missing-password");
  click(w, 200, 147);
  typeText("s3cret pass");
  key("Return");
  ASSERT_TRUE(finishes(login));
  LoginResult l = login.get();
  EXPECT_EQ(l.action, "signin");
  EXPECT_EQ(l.email, "ana@example.com");
  EXPECT_EQ(l.password, "s3cret pass");

  auto signup = std::async(std::launch::async, [] { return dlgLogin("", kLoginIntro, ""); });
  w = waitWindow("zelk-login");
  ASSERT_FALSE(w.empty());
  click(w, 60, 243);
  ASSERT_TRUE(finishes(signup));
  EXPECT_EQ(signup.get().action, "signup");
}

TEST_F(GuiTest, ConfirmClosedByItsContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto asked = std::async(std::launch::async, [ctx = ctx] { return dlgConfirm(ctx, "Remote Support", "Allow?"); });
  ASSERT_FALSE(waitWindow("__tk__messagebox").empty());
  cancel();
  ASSERT_TRUE(finishes(asked));
  EXPECT_FALSE(asked.get());
  for (int i = 0; i < 100 && hasWindow("__tk__messagebox"); i++) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(hasWindow("__tk__messagebox")) << "the question window disappears";
}

TEST_F(GuiTest, ChatWindowSendsAndEnds) {
  std::promise<std::string> sent;
  std::promise<void> ended;
  chatWin win(
      "Vardelune Tech: chat with Dana",
      [&](const std::string& m) {
        sent.set_value(m);
        return base::Error();
      },
      [&] { ended.set_value(); });
  win.Status("Support session active with Dana");
  win.Incoming("Dana", "Hello, I am Dana. How can I help?");
  std::string w = waitWindow("zelk-chat");
  ASSERT_FALSE(w.empty());
  win.System("Dana can see your screen.");
  std::string geo = sh("xdotool getwindowgeometry " + w + " | sed -n 's/.*Geometry: //p'");
  click(w, 100, std::stoi(geo.substr(geo.find('x') + 1)) - 23);  // the input box
  typeText("My printer prints blank pages");
  key("Return");
  auto f = sent.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "My printer prints blank pages");
  screenshot("chat");
  ASSERT_EQ(win.History().size(), 3u);
  EXPECT_EQ(win.History().back().kind, "mine");

  click(w, 370, 20);  // "End session"
  ASSERT_FALSE(waitWindow("__tk__messagebox").empty());
  screenshot("chat-end-question");
  key("alt+y");
  auto e = ended.get_future();
  ASSERT_EQ(e.wait_for(10s), std::future_status::ready);
}

TEST_F(GuiTest, SummarySavesWithBOMAndRetriesAfterAFailure) {
  auto home = std::filesystem::temp_directory_path() / ("zelk-gui-home-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto shown = std::async(std::launch::async, [] {
    dlgSummary("Session summary", "Session summary\nFrom: Dana\n\nAll done \u00e9.\n", "Support summary x.txt");
  });
  std::string w = waitWindow("zelk-summary");
  ASSERT_FALSE(w.empty());
  std::string geo = sh("xdotool getwindowgeometry " + w + " | sed -n 's/.*Geometry: //p'");
  int width = std::stoi(geo), height = std::stoi(geo.substr(geo.find('x') + 1));
  click(w, 60, height - 24);  // "Save to Desktop" with no Desktop folder yet
  ASSERT_FALSE(waitWindow("__tk__messagebox").empty());
  screenshot("summary-save-failed");
  key("Return");
  std::filesystem::create_directories(home / "Desktop");
  click(w, 60, height - 24);  // the button stayed: again
  auto file = home / "Desktop" / "Support summary x.txt";
  for (int i = 0; i < 500 && !std::filesystem::exists(file); i++) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(file));
  std::this_thread::sleep_for(200ms);
  screenshot("summary-saved");
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "\xef\xbb\xbfSession summary\r\nFrom: Dana\r\n\r\nAll done \u00e9.\r\n");
  click(w, width - 60, height - 24);  // "Close"
  ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
  std::filesystem::remove_all(home);
}

TEST_F(GuiTest, BalloonClosesItself) {
  dlgNotify("Remote Support", "Thanks! Your request was sent.");
  ASSERT_FALSE(waitWindow("zelk-notify").empty());
  screenshot("balloon");
  for (int i = 0; i < 600 && hasWindow("zelk-notify"); i++) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(hasWindow("zelk-notify"));
}

}  // namespace
}  // namespace zelk::ui
