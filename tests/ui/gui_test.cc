// The real Tk windows under an X server, driven with xdotool.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "client/activity.h"
#include "gui_util.h"
#include "ui/chat_window.h"
#include "fake_wish.h"
#include "ui/dialogs.h"
#include "ui/texts.h"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A window of another program where the user types (a password, say): an entry that
// writes what it holds to a file after every key.
class OtherWindow {
 public:
  OtherWindow() {
    dir_ = std::filesystem::temp_directory_path() / ("zelk-gui-other-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "other.tcl") << "wm title . Notes\n"
                                         "wm geometry . 400x80+40+40\n"
                                         "entry .e\n"
                                         "pack .e -fill x\n"
                                         "bind .e <KeyRelease> {\n"
                                         "  set f [open [lindex $argv 0] w]\n"
                                         "  puts -nonewline $f [.e get]\n"
                                         "  close $f\n"
                                         "}\n";
    pid_ = std::stoi(sh("wish " + (dir_ / "other.tcl").string() + " -name zelk-test-other " +
                        (dir_ / "typed").string() + " >/dev/null 2>&1 & echo $!"));
    win_ = waitWindow("zelk-test-other");
    click(win_, 100, 10);
  }
  ~OtherWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      sh("while kill -0 " + std::to_string(pid_) + " 2>/dev/null; do sleep 0.05; done");
    }
    std::filesystem::remove_all(dir_);
  }
  const std::string& win() const { return win_; }
  std::string typed() const {
    std::ifstream f(dir_ / "typed");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path dir_;
  int pid_ = 0;
  std::string win_;
};

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (guiAvailable()) desktop_ = new PrivateDesktop();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!guiAvailable()) GTEST_SKIP() << "needs Xvfb, openbox, wish, xdotool and x11-utils";
    ASSERT_TRUE(desktop_ && desktop_->ok()) << "the test's own X server and window manager";
  }

  // The top-left corner of a window's content on the screen.
  static std::pair<int, int> originOf(const std::string& win) {
    Rect f = frameOf(win);
    std::string e = sh("xprop -id " + win + " -notype _NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0;
    std::sscanf(e.c_str(), "_NET_FRAME_EXTENTS = %d, %d, %d", &left, &right, &top);
    return {f.x + left, f.y + top};
  }

  // Windows a failed test left open are closed, so their callers return.
  void TearDown() override {
    if (desktop_) {
      sh("for w in $(xdotool search --classname '^zelk-') $(xdotool search --name '^Remote Support: question$'); "
         "do xdotool windowkill $w; done 2>/dev/null");
    }
  }

  // fn on a thread of its own; unlike std::async's, the future does not wait for it
  // when a failed assertion leaves the test early.
  template <class F>
  static auto background(F fn) -> std::future<decltype(fn())> {
    std::promise<decltype(fn())> p;
    auto f = p.get_future();
    std::thread([p = std::move(p), fn = std::move(fn)]() mutable {
      if constexpr (std::is_void_v<decltype(fn())>) {
        fn();
        p.set_value();
      } else {
        p.set_value(fn());
      }
    }).detach();
    return f;
  }

  static inline PrivateDesktop* desktop_ = nullptr;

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
  auto agreed = background([] { return dlgTerms("1. Be nice.\n2. Keep this program open.\n"); });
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

  auto declined = background([] { return dlgTerms("Terms"); });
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
  auto form = background([pre] { return dlgIntake(IntakeIntro("Vardelune Tech"), pre); });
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
  auto code = background([pre] { return dlgIntake("Intro", pre); });
  w = waitWindow("zelk-intake");
  ASSERT_FALSE(w.empty());
  click(w, 60, 473);
  ASSERT_TRUE(finishes(code));
  r = code.get();
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.wantsCode);
}

TEST_F(GuiTest, PromptAndLogin) {
  auto prompt = background([] { return dlgPrompt(kRemoteSupport, kCodePrompt); });
  std::string pw = waitWindow("zelk-prompt");
  ASSERT_FALSE(pw.empty());
  click(pw, 200, 50);  // the input box (it has the focus already; the click makes sure before typing)
  typeText("123 456");
  key("Return");
  ASSERT_TRUE(finishes(prompt));
  PromptResult p = prompt.get();
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.text, "123 456");

  auto login = background([] { return dlgLogin("ana@example.com", kLoginIntro, ""); });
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

  auto signup = background([] { return dlgLogin("", kLoginIntro, ""); });
  w = waitWindow("zelk-login");
  ASSERT_FALSE(w.empty());
  click(w, 60, 243);
  ASSERT_TRUE(finishes(signup));
  EXPECT_EQ(signup.get().action, "signup");
}

TEST_F(GuiTest, ConfirmClosedByItsContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto asked = background([ctx = ctx] { return dlgConfirm(ctx, "Remote Support", "Allow?"); });
  ASSERT_FALSE(waitWindow("zelk-confirm").empty());
  cancel();
  ASSERT_TRUE(finishes(asked));
  EXPECT_FALSE(asked.get());
  for (int i = 0; i < 100 && hasWindow("zelk-confirm"); i++) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(hasWindow("zelk-confirm")) << "the question window disappears";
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

// What the technician does is told in the chat window as a notice line, which
// never brings the window up by itself: the user reads it when they open it.
TEST_F(GuiTest, ActivityNoticeWaitsInTheClosedChatUntilTheUserOpensIt) {
  chatWin win("Vardelune Tech: chat with Tina", [](const std::string&) { return base::Error(); }, [] {});
  win.Status("Support session active with Tina");
  {
    client::Activity::Options o;
    o.show = [&win](const std::string& text) { win.System(text); };
    client::Activity told(std::move(o));
    told.SetTechnician("Tina");
    told.Command(proto::Exec{"s1", "ipconfig /all", "", "", 0, ""});
    told.Flush();
  }
  ASSERT_EQ(win.History().size(), 1u);
  EXPECT_EQ(win.History()[0].kind, "sys");
  EXPECT_EQ(win.History()[0].body, "Tina ran a command: ipconfig /all");
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(hasWindow("zelk-chat")) << "a notice never opens the window";

  win.Show();  // the user asks for it ("Chat with technician...", or "Show activity..." in a session)
  std::string w = waitWindow("zelk-chat");
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(500ms);
  screenshot("chat-activity-notice");
  // The history's first line is the notice: its "Notice" header in grey, its text in black.
  auto [x, y] = originOf(w);
  auto grey = [](int r, int g, int b) { return r == g && g == b && r > 80 && r < 150; };
  auto black = [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; };
  EXPECT_GT(countPixels(x, y + 40, 200, 22, grey), 10) << "the header";
  EXPECT_GT(countPixels(x, y + 55, 300, 30, black), 20) << "the text";
}

TEST_F(GuiTest, SummarySavesWithBOMAndRetriesAfterAFailure) {
  auto home = std::filesystem::temp_directory_path() / ("zelk-gui-home-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto shown = background([] {
    dlgSummary("Session summary", "Session summary\nFrom: Dana\n\nAll done \u00e9.\n", "Support summary x.txt");
  });
  std::string w = waitWindow("zelk-summary");
  ASSERT_FALSE(w.empty());
  std::string geo = sh("xdotool getwindowgeometry " + w + " | sed -n 's/.*Geometry: //p'");
  int width = std::stoi(geo), height = std::stoi(geo.substr(geo.find('x') + 1));
  std::ofstream(home / "Desktop") << "a file where the folder should be";
  click(w, 60, height - 24);  // "Save to Desktop" cannot make the Desktop folder
  ASSERT_FALSE(waitWindow("__tk__messagebox").empty());
  screenshot("summary-save-failed");
  key("Return");
  std::filesystem::remove(home / "Desktop");
  click(w, 60, height - 24);  // the button stayed: again, and the missing folder is made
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

TEST_F(GuiTest, BalloonIsANoticeNotAWindow) {
  OtherWindow other;
  dlgNotify("Remote Support", "Thanks! Your request was sent.");
  std::string w = waitWindow("zelk-notify");
  ASSERT_FALSE(w.empty());
  screenshot("balloon");
  // No frame and no title of the window manager's: the notice says "Remote Support" once.
  EXPECT_NE(sh("xwininfo -id " + w).find("Override Redirect State: yes"), std::string::npos);
  EXPECT_EQ(activeWindow(), other.win()) << "the keyboard stays with the user's window";
  typeText("still mine");
  EXPECT_TRUE(FakeWish::WaitFor([&] { return other.typed() == "still mine"; })) << other.typed();
  // 16 pixels inside the lower right corner of the screen (here the whole work area).
  Rect r = frameOf(w);
  EXPECT_EQ(r.x + r.w, 1280 - 16);
  EXPECT_EQ(r.y + r.h, 800 - 16);
  for (int i = 0; i < 600 && hasWindow("zelk-notify"); i++) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(hasWindow("zelk-notify")) << "gone after its 8 seconds";
}

TEST_F(GuiTest, ChatMessageLeavesTheKeyboardAlone) {
  std::atomic<int> sends{0};
  chatWin win("Vardelune Tech: chat with Dana", [&](const std::string&) {
    sends++;
    return base::Error();
  }, [] {});
  win.Status("Support session active with Dana");
  OtherWindow other;
  ASSERT_EQ(activeWindow(), other.win());
  // The user types a password while the technician's first message opens the chat.
  std::thread typing([] { sh("xdotool type --delay 60 'correct horse battery staple'"); });
  std::this_thread::sleep_for(400ms);
  win.Incoming("Dana", "Hello, I am Dana.");
  typing.join();
  key("Return");
  std::string chat = waitWindow("zelk-chat");
  ASSERT_FALSE(chat.empty()) << "the window came up";
  screenshot("chat-beside-other-window");
  EXPECT_TRUE(FakeWish::WaitFor([&] { return other.typed() == "correct horse battery staple"; })) << other.typed();
  EXPECT_EQ(activeWindow(), other.win());
  EXPECT_NE(sh("xprop -id " + chat + " WM_HINTS").find("urgency hint bit is set"), std::string::npos)
      << "the chat asks for attention";

  // A second message, the window already up: the same.
  typing = std::thread([] { sh("xdotool type --delay 60 ' again'"); });
  std::this_thread::sleep_for(200ms);
  win.Incoming("Dana", "Are you there?");
  typing.join();
  key("Return");
  EXPECT_TRUE(FakeWish::WaitFor([&] { return other.typed() == "correct horse battery staple again"; }))
      << other.typed();
  EXPECT_EQ(sends, 0) << "nothing typed elsewhere was sent to the technician";

  // The user asks for the chat (the tray's "Chat with technician..."): now the keyboard goes there.
  win.Show();
  EXPECT_TRUE(FakeWish::WaitFor([&] { return activeWindow() == chat; }));
  typeText("hi");
  key("Return");
  EXPECT_TRUE(FakeWish::WaitFor([&] { return sends == 1; }));
  EXPECT_EQ(sh("xprop -id " + chat + " WM_HINTS").find("urgency"), std::string::npos) << "the mark is gone";
}

TEST_F(GuiTest, ChatPlacedInsideTheWorkAreaWithItsBannerWrapped) {
  // A panel along the bottom of the screen, 60 pixels high, that windows must keep clear of.
  std::string dir = std::filesystem::temp_directory_path() / ("zelk-gui-panel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/panel.tcl") << "wm geometry . 1280x60+0+740\n"
                                       "wm attributes . -type dock\n"
                                       "update\n"
                                       "regexp {Parent window id: (0x[0-9a-fA-F]+)} "
                                       "[exec xwininfo -tree -id [winfo id .]] -> w\n"
                                       "exec xprop -id $w -f _NET_WM_STRUT_PARTIAL 32c "
                                       "-set _NET_WM_STRUT_PARTIAL 0,0,0,60,0,0,0,0,0,0,0,1279\n";
  int panel = std::stoi(sh("wish " + dir + "/panel.tcl -name zelk-test-panel >/dev/null 2>&1 & echo $!"));
  EXPECT_TRUE(FakeWish::WaitFor([] { return sh("xprop -root -notype _NET_WORKAREA").find("1280, 740") !=
                                            std::string::npos; }))
      << sh("xprop -root _NET_WORKAREA");

  chatWin win("Remote Support: chat", [](const std::string&) { return base::Error(); }, [] {});
  win.Status("Support session active with Alexandra Konstantinopoulou \u00b7 controlling your screen \u00b7 AI "
             "assist active");
  win.Raise();
  std::string chat = waitWindow("zelk-chat");
  ASSERT_FALSE(chat.empty());
  Rect r;
  EXPECT_TRUE(FakeWish::WaitFor([&] {
    r = frameOf(chat);
    return r.x + r.w == 1280 - 16 && r.y + r.h == 740 - 16;
  })) << "frame " << r.x << "," << r.y << " " << r.w << "x" << r.h;
  EXPECT_GE(r.x, 0);
  EXPECT_GE(r.y, 0);
  screenshot("chat-above-panel");

  // The banner wraps, the bar growing with it: 50 pixels down its margin is still orange.
  auto [x, y] = originOf(chat);
  auto orange = [](int red, int green, int blue) { return red > 200 && green < 110 && blue < 70; };
  EXPECT_EQ(countPixels(x + 1, y + 50, 8, 1, orange), 8) << "a three-line banner";
  win.Status("Support session active with Dana");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countPixels(x + 1, y + 50, 8, 1, orange), 0) << "one line: the bar is 40 pixels again";

  ::kill(panel, SIGTERM);
  std::filesystem::remove_all(dir);
}

TEST_F(GuiTest, LoginMessageWraps) {
  auto login = background([] {
    return dlgLogin("", kLoginIntro, "Create your account in the browser window that opened, then sign in here.");
  });
  std::string w = waitWindow("zelk-login");
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(300ms);
  screenshot("login-long-message");
  auto [x, y] = originOf(w);
  // The error line is firebrick; its second line ("sign in here.") shows below the first.
  auto red = [](int r, int g, int b) { return r > 140 && g < 90 && b < 90; };
  EXPECT_GT(countPixels(x + 14, y + 168, 420, 20, red), 20) << "first line";
  EXPECT_GT(countPixels(x + 14, y + 188, 420, 20, red), 20) << "second line";
  key("Escape");
  ASSERT_TRUE(finishes(login));
  EXPECT_EQ(login.get().action, "");
}

TEST_F(GuiTest, HelpFormEnterSubmitsAndItsListLooksLikeAField) {
  auto form = background([] { return dlgIntake("Intro", proto::Intake{}); });
  std::string w = waitWindow("zelk-intake");
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(300ms);
  auto [x, y] = originOf(w);
  // The list's field is white like the fields above it.
  EXPECT_EQ(pixel(x + 200, y + 12 + 50 + 4 * 54 + 21 + 10), "ffffff");
  typeText("Ana");
  click(w, 200, 310);  // the list
  key("Down Return");  // the click opened it on the first type: take the second
  std::this_thread::sleep_for(200ms);
  click(w, 200, 201);  // the phone field
  typeText("555 0101");
  key("Return");
  ASSERT_TRUE(finishes(form)) << "Enter in a one-line field presses \"Request help\"";
  IntakeResult r = form.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.intake.Name, "Ana");
  EXPECT_EQ(r.intake.Type, "Repair or problem");
  EXPECT_EQ(r.intake.Phone, "555 0101");
}

TEST_F(GuiTest, ConsentQuestionNoByDefault) {
  proto::SessionRequest req;
  req.TechName = "Dana";
  req.OrgName = "Vardelune Tech";
  auto asked = background([req] { return dlgConfirm(base::Background(), kConsentTitle, ConsentText(req)); });
  std::string w = waitWindow("zelk-confirm");
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(300ms);
  screenshot("consent");
  key("Return");
  ASSERT_TRUE(finishes(asked));
  EXPECT_FALSE(asked.get()) << "No is the default";

  asked = background([] { return dlgConfirm(base::Background(), kConsentTitle, "Allow?"); });
  ASSERT_FALSE(waitWindow("zelk-confirm").empty());
  key("alt+y");
  ASSERT_TRUE(finishes(asked));
  EXPECT_TRUE(asked.get());
}

TEST_F(GuiTest, FontsAndLayoutFollowTheScreensScale) {
  int width[2];
  int i = 0;
  for (int dpi : {96, 192}) {
    PrivateDesktop screen(dpi);
    ASSERT_TRUE(screen.ok());
    auto prompt = background([] { return dlgPrompt(kRemoteSupport, kCodePrompt); });
    std::string w = waitWindow("zelk-prompt");
    ASSERT_FALSE(w.empty());
    std::this_thread::sleep_for(300ms);
    if (dpi == 192) screenshot("prompt-192dpi");
    width[i++] = std::atoi(sh("xwininfo -id " + w + " | sed -n 's/.*Width: //p'").c_str());
    key("Escape");
    ASSERT_TRUE(finishes(prompt));
  }
  EXPECT_EQ(width[0], 464);
  EXPECT_NEAR(width[1], 2 * 464, 4) << "twice as many dots per inch, twice the size";
}

// The question in a child process of its own, so that GTK, once it has this test's display,
// never outlives it in the test process: the answer is the child's exit status.
std::future<bool> askInChild() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(dlgConfirm(base::Background(), "Remote Support: question", "Allow?") ? 0 : 1);
  return std::async(std::launch::async, [pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
}

TEST_F(GuiTest, WhenNoWindowCanRunGtkAsks) {
  FakeWish wish;  // every window script fails
  wish.Answer("confirm", 1, "", 3, "no window");
  auto asked = askInChild();
  std::string w = sh("timeout 10 xdotool search --sync --onlyvisible --name '^Remote Support: question$' | head -1");
  ASSERT_FALSE(w.empty()) << "a GTK box";
  std::this_thread::sleep_for(300ms);
  screenshot("gtk-question");
  key("Return");
  ASSERT_TRUE(finishes(asked));
  EXPECT_FALSE(asked.get()) << "No is the default";

  wish.Answer("confirm", 2, "", 3, "no window");
  asked = askInChild();
  w = sh("timeout 10 xdotool search --sync --onlyvisible --name '^Remote Support: question$' | head -1");
  ASSERT_FALSE(w.empty());
  std::this_thread::sleep_for(300ms);
  key("alt+y");
  ASSERT_TRUE(finishes(asked));
  EXPECT_TRUE(asked.get());
}

}  // namespace
}  // namespace zelk::ui
