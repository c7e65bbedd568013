#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include "desktop/desktop.h"
#include "fake_wish.h"
#include "ui/native_box.h"
#include "ui/texts.h"

namespace zelk::ui {
namespace {

using testing::FakeWish;

class DialogsTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // No display: the native box that a failed window falls back on cannot show
  // either, and answers no button (the GUI tests show it on a display).
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) display_ = d;
    ::unsetenv("DISPLAY");
  }
  void TearDown() override {
    if (!display_.empty()) ::setenv("DISPLAY", display_.c_str(), 1);
  }
  std::string display_;
#endif
  FakeWish wish;
};

TEST_F(DialogsTest, ScriptOnFd3AndVariables) {
  wish.Answer("info", 1, "", 0);
  DialogResult r = psEnv(base::Background(), scripts::kInfo, "Title é", "line one\nline two\r\nline three",
                         {{"ZELK_FILE", "a.txt"}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(wish.Get("info", 1, "args"), FakeWish::Args("info"));
  EXPECT_EQ(wish.Get("info", 1, "script"), scripts::kInfo.text);
  EXPECT_EQ(wish.Get("info", 1, "ZELK_TITLE"), "Title é");
  // Line ends made CR LF, an existing CR LF not doubled.
  EXPECT_EQ(wish.Get("info", 1, "ZELK_MSG"), "line one\r\nline two\r\nline three");
  EXPECT_EQ(wish.Get("info", 1, "ZELK_FILE"), "a.txt");
#ifndef _WIN32
  EXPECT_EQ(wish.Get("info", 1, "LC_ALL"), "C.UTF-8");
#endif
}

TEST_F(DialogsTest, ControlCharactersNeverReachTheScript) {
  // A NUL would end a variable early, and on Windows split the environment block so
  // that the rest of the text became a variable of its own.
  using namespace std::string_literals;
  wish.Answer("info", 1, "", 0);
  wish.Answer("info", 2, "", 0);
  DialogResult r = psEnv(base::Background(), scripts::kInfo, "Dana\0ZELK_ERR=injected\x01\x1b[31m"s,
                         "line\0ZELK_FILE=x\ttab\r\nnext\x7f\x1f"s, {{"ZELK_NAME", "Ana\0ZELK_PHONE=1\x08"s}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(wish.Get("info", 1, "ZELK_TITLE"), "DanaZELK_ERR=injected[31m");
  EXPECT_EQ(wish.Get("info", 1, "ZELK_MSG"), "lineZELK_FILE=x\ttab\r\nnext\x7f");
  EXPECT_EQ(wish.Get("info", 1, "ZELK_NAME"), "AnaZELK_PHONE=1");
  for (const char* v : {"ZELK_ERR", "ZELK_FILE", "ZELK_PHONE"}) EXPECT_FALSE(wish.Has("info", 1, v)) << v;
  // A text too long for a variable, on standard input: the same rule.
  std::string big(kMaxEnvText, 'x');
  ASSERT_TRUE(psEnv(base::Background(), scripts::kInfo, "T", big + "\0\x02\n"s, {}).ok);
  EXPECT_EQ(wish.Get("info", 2, "stdin"), big + "\r\n");
}

#ifdef _WIN32
// PowerShell cannot run here: what the scripts must say is checked in their text.
TEST(WindowScriptsTest, HeaderAndClosing) {
  for (const WindowScript* w : {&scripts::kChat, &scripts::kConfirm, &scripts::kInfo, &scripts::kIntake,
                                &scripts::kLogin, &scripts::kNotify, &scripts::kPrompt, &scripts::kSummary,
                                &scripts::kTerms}) {
    std::string_view t = w->text;
    // Progress and information records would reach standard error, which reads as a failed window.
    size_t progress = t.find("$ProgressPreference = 'SilentlyContinue'");
    ASSERT_NE(progress, std::string_view::npos) << w->kind;
    EXPECT_NE(t.find("$InformationPreference = 'SilentlyContinue'"), std::string_view::npos) << w->kind;
    EXPECT_LT(progress, t.find("Add-Type")) << w->kind << ": set before anything runs";
  }
  // Only the user's own close hides the chat; shutdown, log-off and Task Manager end it.
  EXPECT_NE(scripts::kChat.text.find("$e.CloseReason -eq [System.Windows.Forms.CloseReason]::UserClosing"),
            std::string_view::npos);
}
#endif

TEST_F(DialogsTest, ResultRules) {
  struct Case {
    std::string out;
    int code;
    std::string err;
    DialogResult want;
  };
  const Case cases[] = {
      {"answer", 0, "", {"answer", true, false}},
      {"answer", 0, "a warning", {"answer", true, false}},
      {"ignored", 1, "", {"", false, false}},
      {"", 1, " \n\t", {"", false, false}},
      {"", 1, "Exception: no display", {"", false, true}},
      {"", 2, "", {"", false, true}},
      {"", 255, "", {"", false, true}},
  };
  int n = 0;
  for (const Case& c : cases) {
    wish.Answer("prompt", ++n, c.out, c.code, c.err);
    DialogResult r = ps(base::Background(), scripts::kPrompt, "T", "M");
    EXPECT_EQ(r.output, c.want.output) << n;
    EXPECT_EQ(r.ok, c.want.ok) << n;
    EXPECT_EQ(r.failed, c.want.failed) << n;
  }
}

TEST_F(DialogsTest, NoInterpreterIsAFailure) {
  wish.Remove();
  DialogResult r = ps(base::Background(), scripts::kInfo, "T", "M");
  EXPECT_TRUE(r.failed);
  EXPECT_FALSE(r.ok);
}

TEST_F(DialogsTest, ContextEndKillsTheWindow) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine the killed stand-in's pipes do not always close";
#endif
  wish.Put("confirm.sleep.1", "30");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  DialogResult r = ps(ctx, scripts::kConfirm, "T", "M");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.failed) << "a window closed by its context is a No, not a failure";
  // An ended context also turns a failure into a plain No.
  wish.Remove();
  EXPECT_FALSE(ps(ctx, scripts::kConfirm, "T", "M").failed);
  EXPECT_FALSE(dlgConfirm(ctx, "T", "M"));
}

TEST_F(DialogsTest, LongTextsComeOnStandardInput) {
  wish.Answer("summary", 1, "", 0);
  wish.Answer("summary", 2, "", 0);
  std::string big;
  while (big.size() < 4 << 20) big += "Line of a long health report \u00e9\n";
  DialogResult r = psEnv(base::Background(), scripts::kSummary, "Report", big, {{"ZELK_FILE", "r.txt"}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(wish.Has("summary", 1, "ZELK_MSG"));
  EXPECT_EQ(wish.Get("summary", 1, "stdin"), desktop::CRLF(big));
  EXPECT_EQ(wish.Get("summary", 1, "ZELK_FILE"), "r.txt");
  // A short text keeps the variable, and the input stays empty.
  std::string small(kMaxEnvText - 1, 'x');
  EXPECT_TRUE(psEnv(base::Background(), scripts::kSummary, "Report", small, {}).ok);
  EXPECT_EQ(wish.Get("summary", 2, "ZELK_MSG"), small);
  EXPECT_EQ(wish.Get("summary", 2, "stdin"), "");
}

#ifndef _WIN32
TEST_F(DialogsTest, FallbackBoxSaysTkIsMissing) {
  EXPECT_EQ(nativeBoxText("Allow?"), "Allow?") << "wish is there";
  wish.Remove();
  EXPECT_EQ(nativeBoxText("Allow?"), std::string("Allow?\n\n") + kNeedTk);
  EXPECT_NE(std::string(kNeedTk).find("package \"tk\""), std::string::npos);
}
#endif

TEST_F(DialogsTest, Confirm) {
  wish.Answer("confirm", 1, "", 0);
  wish.Answer("confirm", 2, "", 1);
  EXPECT_TRUE(dlgConfirm(base::Background(), "T", "Q?"));
  EXPECT_FALSE(dlgConfirm(base::Background(), "T", "Q?"));
#ifndef _WIN32  // there the native box waits for a click
  // Failed: the native box answers, and on Linux it answers no button.
  wish.Answer("confirm", 3, "", 3);
  EXPECT_FALSE(dlgConfirm(base::Background(), "T", "Q?"));
#endif
}

TEST_F(DialogsTest, Prompt) {
  wish.Answer("prompt", 1, " 123 456 ", 0);
  wish.Answer("prompt", 2, "typed", 1);
  PromptResult p = dlgPrompt("Remote Support", "Enter");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.text, " 123 456 ");
  EXPECT_FALSE(dlgPrompt("Remote Support", "Enter").ok);
#ifndef _WIN32  // there the native box waits for a click
  wish.Answer("prompt", 3, "", 2);
  p = dlgPrompt("Remote Support", "Enter");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.text, "");
#endif
}

TEST_F(DialogsTest, Intake) {
  proto::Intake pre;
  pre.Name = "Ana";
  pre.Email = "ana@example.com";
  pre.ResumeID = "r1";
  wish.Answer("intake", 1,
              R"({"name":"Ana B","company":"","phone":"","email":"","type":"Printer","description":"",)"
              R"("resume_id":"sneaky","account_token":"x"})",
              0);
  IntakeResult r = dlgIntake("Intro", pre);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.wantsCode);
  EXPECT_EQ(r.intake.Name, "Ana B");
  EXPECT_EQ(r.intake.Type, "Printer");
  EXPECT_EQ(r.intake.Company, "");
  EXPECT_EQ(r.intake.ResumeID, "");
  EXPECT_EQ(r.intake.AccountToken, "");
  EXPECT_EQ(wish.Get("intake", 1, "ZELK_TITLE"), "Remote Support: request support");
  EXPECT_EQ(wish.Get("intake", 1, "ZELK_MSG"), "Intro");
  EXPECT_EQ(wish.Get("intake", 1, "ZELK_NAME"), "Ana");
  EXPECT_EQ(wish.Get("intake", 1, "ZELK_COMPANY"), "");
  EXPECT_EQ(wish.Get("intake", 1, "ZELK_EMAIL"), "ana@example.com");
  EXPECT_EQ(wish.Get("intake", 1, "ZELK_TYPES"),
            "Free diagnostics\nRepair or problem\nVirus or pop-ups\nPrinter\nEmail\nSlow computer\nNew setup\nOther");

  struct Case {
    std::string out;
    int code;
    bool wantsCode, ok;
  };
  const Case cases[] = {
      {" CODE\r\n", 0, true, true}, {"not json", 0, true, true}, {"null", 0, true, true},
      {"[]", 0, true, true},        {"", 1, false, false},
#ifndef _WIN32  // there the native form stands in (native_forms_win_test.sh)
      {"", 5, true, true},  // failed: ask for a code
#endif
  };
  int n = 1;
  for (const Case& c : cases) {
    wish.Answer("intake", ++n, c.out, c.code);
    IntakeResult got = dlgIntake("Intro", pre);
    EXPECT_EQ(got.wantsCode, c.wantsCode) << c.out;
    EXPECT_EQ(got.ok, c.ok) << c.out;
    EXPECT_EQ(got.intake.Name, "") << c.out;
  }
}

TEST_F(DialogsTest, Login) {
  struct Case {
    std::string out;
    int code;
    LoginResult want;
  };
  const Case cases[] = {
      {R"({"email":"a@b.c","password":"p w"})", 0, {"a@b.c", "p w", "signin"}},
      {R"({"EMAIL":"a@b.c","Password":"pw"})", 0, {"a@b.c", "pw", "signin"}},
      {"SIGNUP\n", 0, {"", "", "signup"}},
      {"", 1, {}},
      {"garbage", 0, {}},
      {"", 4, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    wish.Answer("login", ++n, c.out, c.code);
    LoginResult got = dlgLogin("pre@b.c", kLoginIntro, "Wrong password");
    EXPECT_EQ(got.email, c.want.email) << c.out;
    EXPECT_EQ(got.password, c.want.password) << c.out;
    EXPECT_EQ(got.action, c.want.action) << c.out;
  }
  EXPECT_EQ(wish.Get("login", 1, "ZELK_TITLE"), "Remote Support: sign in");
  EXPECT_EQ(wish.Get("login", 1, "ZELK_EMAIL"), "pre@b.c");
  EXPECT_EQ(wish.Get("login", 1, "ZELK_ERR"), "Wrong password");
  EXPECT_EQ(wish.Get("login", 1, "ZELK_MSG"),
            "Sign in with the account you created on our website before downloading this program.");
}

TEST_F(DialogsTest, Terms) {
  wish.Answer("terms", 1, "", 0);
  wish.Answer("terms", 2, "", 1);
  EXPECT_TRUE(dlgTerms("Terms"));
  EXPECT_EQ(wish.Get("terms", 1, "ZELK_TITLE"), "Remote Support: terms of service");
  EXPECT_FALSE(dlgTerms("Terms"));
#ifndef _WIN32  // there the native box waits for a click
  wish.Answer("terms", 3, "", 9);
  EXPECT_FALSE(dlgTerms("Terms")) << "the Linux native box agrees to nothing";
#endif
}

TEST_F(DialogsTest, NotifyReturnsAtOnce) {
  wish.Put("notify.sleep.1", "1");
  auto start = std::chrono::steady_clock::now();
  dlgNotify("Remote Support", "Hello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("notify", 1, "ZELK_MSG"); }));
  EXPECT_EQ(wish.Get("notify", 1, "ZELK_MSG"), "Hello");
}

}  // namespace
}  // namespace zelk::ui
