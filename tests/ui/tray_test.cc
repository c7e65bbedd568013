#include "ui/tray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "base/fsutil.h"
#include "fake_wish.h"
#include "testutil/env.h"
#include "ui/click_queue.h"
#include "ui/dialogs.h"
#include "ui/icon.h"

namespace zelk::ui {
namespace {

using testing::FakeWish;

// The notification-area icon as the tray drives it, kept as plain fields.
class FakeSystray : public Systray {
 public:
  struct ItemState {
    std::string title, tooltip;
    bool enabled = true, visible = true;
    bool checkable = false, checked = false;
  };

  void Run(std::function<void()> on_ready) override {
    on_ready();
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return quit_; });
  }
  void Quit() override {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    clicks_.Close();
  }
  void SetIcon(const std::string& ico) override {
    std::unique_lock lk(mu_);
    if (holdNextIcon_) {
      // The test holds this painter here while others go on.
      holdNextIcon_ = false;
      held_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !held_; });
    }
    icon_ = ico;
  }

  // The next SetIcon waits until Release; WaitHeld answers once a caller is waiting there.
  void HoldNextIcon() {
    std::lock_guard lk(mu_);
    holdNextIcon_ = true;
  }
  bool WaitHeld() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return held_; });
  }
  void Release() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard lk(mu_);
    tooltip_ = text;
  }
  Item AddItem(const std::string& title, const std::string& tooltip) override {
    std::lock_guard lk(mu_);
    items_.push_back({title, tooltip});
    order_.push_back(title);
    return static_cast<Item>(items_.size() - 1);
  }
  Item AddCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    std::lock_guard lk(mu_);
    items_.push_back({title, tooltip, true, true, true, checked});
    order_.push_back(title);
    return static_cast<Item>(items_.size() - 1);
  }
  void SetChecked(Item item, bool checked) override {
    std::lock_guard lk(mu_);
    items_.at(item).checked = checked;
    checks_++;
    cv_.notify_all();
  }
  // Waits until SetChecked was called n times in all.
  bool WaitChecks(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return checks_ >= n; });
  }
  void AddSeparator() override {
    std::lock_guard lk(mu_);
    order_.push_back("-");
  }
  void SetTitle(Item item, const std::string& title) override {
    std::lock_guard lk(mu_);
    items_.at(item).title = title;
  }
  void SetEnabled(Item item, bool enabled) override {
    std::lock_guard lk(mu_);
    items_.at(item).enabled = enabled;
  }
  void SetVisible(Item item, bool visible) override {
    std::lock_guard lk(mu_);
    items_.at(item).visible = visible;
  }
  Item WaitClick() override { return clicks_.Wait(); }

  void Click(Item item) { clicks_.Push(item); }
  ItemState item(Item i) {
    std::lock_guard lk(mu_);
    return items_.at(i);
  }
  std::string icon() {
    std::lock_guard lk(mu_);
    return icon_;
  }
  std::string tooltip() {
    std::lock_guard lk(mu_);
    return tooltip_;
  }
  std::vector<std::string> order() {
    std::lock_guard lk(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool holdNextIcon_ = false, held_ = false;
  std::vector<ItemState> items_;
  int checks_ = 0;
  std::vector<std::string> order_;
  std::string icon_, tooltip_;
  ClickQueue clicks_;
};

// The chat surface, recording each call as "Op:text".
class FakeChat : public chatUI {
 public:
  SendHandler onSend;
  EndHandler onEnd;

  void Close() override { add("Close"); }
  void Incoming(const std::string& who, const std::string& text) override { add("Incoming:" + who + ":" + text); }
  bool Native() override { return true; }
  void Reopen() override { add("Reopen"); }
  void Quit() override { add("Quit"); }
  void SetTitle(const std::string& title) override { add("SetTitle:" + title); }
  void Show() override { add("Show"); }
  void Raise() override { add("Raise"); }
  void Status(const std::string& text) override { add("Status:" + text); }
  void System(const std::string& text) override { add("System:" + text); }

  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(calls_, {});
  }

 private:
  void add(std::string c) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

enum { kStatus = 0, kChat = 1, kEnd = 2, kStopScr = 3, kActivity = 4 };

// A tray running on a thread of the test, with its flow waiting until the test ends.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto icon = std::make_unique<FakeSystray>();
    sys = icon.get();
    tray = std::make_unique<Tray>(std::move(icon), [this](SendHandler s, EndHandler e) {
      auto c = std::make_unique<FakeChat>();
      c->onSend = std::move(s);
      c->onEnd = std::move(e);
      chat = c.get();
      return c;
    });
  }
  void TearDown() override {
    if (tray) tray->Quit();
    if (runner.joinable()) runner.join();
  }
  void Start() {
    runner = std::thread([this] { tray->Run([] {}); });
  }

  FakeWish wish;  // balloons go to the stand-in window program
  FakeSystray* sys = nullptr;
  FakeChat* chat = nullptr;
  std::unique_ptr<Tray> tray;
  std::thread runner;
};

TEST_F(TrayTest, MenuAsBuilt) {
  Start();
  tray->State("connecting", "");  // waits for the menu
  EXPECT_EQ(sys->order(), (std::vector<std::string>{"Remote Support: starting", "-", "Chat with technician...",
                                                    "End support session", "Stop screen sharing",
                                                    "Show activity\u2026"}));
  EXPECT_EQ(sys->item(kChat).tooltip, "Send a message to your technician");
  EXPECT_EQ(sys->item(kActivity).tooltip, "See what the technician did on this computer");
  EXPECT_TRUE(sys->item(kActivity).enabled);
  EXPECT_EQ(sys->item(kEnd).tooltip, "Disconnect the technician now");
  EXPECT_EQ(sys->item(kStopScr).tooltip, "Stop the technician seeing your screen");
  EXPECT_FALSE(sys->item(kStatus).enabled);
  EXPECT_FALSE(sys->item(kStopScr).visible);
  EXPECT_EQ(sys->item(kStatus).title, "Connecting...");
  EXPECT_EQ(sys->tooltip(), "Remote Support: Connecting...");
}

TEST_F(TrayTest, StateWaitsForTheMenu) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    tray->State("queued", "3");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  Start();
  caller.join();
  EXPECT_EQ(sys->item(kStatus).title, "Waiting for a technician (number 3 in line)");
}

TEST_F(TrayTest, StatesSetIconsActionsAndChat) {
  const std::string idle = trayIconFile(kIdleColour);
  const std::string active = trayIconFile(kActiveColour);
  Start();
  tray->State("connecting", "");
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"Reopen"});
  EXPECT_EQ(sys->icon(), idle);
  EXPECT_FALSE(sys->item(kChat).enabled);
  EXPECT_TRUE(sys->item(kEnd).enabled);

  tray->State("awaiting_consent", "");
  tray->State("active", "Dana");
  EXPECT_EQ(sys->icon(), active);
  EXPECT_TRUE(sys->item(kChat).enabled);
  EXPECT_EQ(sys->item(kStatus).title, "SESSION ACTIVE with Dana");
  // The window comes up without the keyboard focus: only the user's "Chat with technician..." gives it that.
  EXPECT_EQ(chat->Take(), (std::vector<std::string>{"Status:Support session active with Dana", "Raise"}));

  tray->State("reconnecting", "retrying in 2s");
  EXPECT_EQ(sys->icon(), idle);
  EXPECT_TRUE(sys->item(kChat).enabled) << "unchanged while reconnecting";
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"Status:Connection lost: reconnecting..."});
  tray->State("active", "");
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"Status:Support session active with Dana"}) << "no reopening";
  tray->State("active", "");
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"Status:Support session active with Dana"});

  tray->State("ended", "session ended: technician left");
  EXPECT_EQ(sys->item(kStatus).title, "Session ended");
  EXPECT_FALSE(sys->item(kChat).enabled);
  EXPECT_FALSE(sys->item(kEnd).enabled);
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"Close"});

  tray->State("weird_state", "");
  EXPECT_EQ(sys->item(kStatus).title, "weird_state");
  EXPECT_TRUE(sys->item(kEnd).enabled);

  // An unattended session names its technician without a consent question.
  tray->State("connecting", "");
  tray->State("active", "Robin");
  EXPECT_EQ(sys->item(kStatus).title, "SESSION ACTIVE with Robin");
}

TEST_F(TrayTest, BalloonOnlyOnEnteringQueued) {
  Start();
  tray->State("queued", "2");
  tray->State("queued", "1");
  EXPECT_EQ(sys->item(kStatus).title, "Waiting for a technician (you are next)");
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("notify", 1, "done"); }));
  EXPECT_EQ(wish.Get("notify", 1, "ZELK_TITLE"), "Remote Support");
  EXPECT_EQ(wish.Get("notify", 1, "ZELK_MSG"),
            "Thanks! Your request was sent. Keep this program open; a technician will connect shortly. You will be "
            "asked to allow the connection.");
  tray->State("awaiting_consent", "");
  tray->State("queued", "");
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("notify", 2, "done"); }));
  EXPECT_EQ(wish.Count("notify"), 2);
}

// The balloons go with the tray: one still up at Quit is closed, the tray's end
// waits for its thread, and none starts after Quit.
TEST_F(TrayTest, QuitClosesTheBalloonsStillUp) {
  wish.Put("notify.sleep.1", "120");
  Start();
  tray->State("queued", "");
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("notify", 1, "args"); })) << "the balloon is up";
  tray->Quit();
  runner.join();
  tray->State("connecting", "");
  tray->State("queued", "");  // entered again after Quit: no balloon
  tray.reset();               // returns once the balloon's window is gone
  EXPECT_EQ(wish.Count("notify"), 1);
  EXPECT_FALSE(wish.Has("notify", 1, "done"));
}

TEST_F(TrayTest, ScreenStatusNoticesAndMenu) {
  Start();
  tray->State("active", "Dana");
  chat->Take();
  proto::ScreenStatus s;
  s.Active = true;
  s.Mode = "view";
  s.StartedBy = "Dana";
  tray->ScreenStatus(s);
  EXPECT_TRUE(sys->item(kStopScr).visible);
  EXPECT_EQ(sys->item(kStatus).title, "SESSION ACTIVE with Dana \u00b7 viewing your screen");
  auto calls = chat->Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1],
            "System:Dana can see your screen. To stop it, use \"Stop screen sharing\" in the Remote Support icon menu.");

  s.StartedBy = "";  // the viewer's name is kept
  tray->ScreenStatus(s);
  EXPECT_EQ(chat->Take().size(), 1u) << "same mode: no notice";
  s.Mode = "control";
  tray->ScreenStatus(s);
  calls = chat->Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].substr(0, 62), "System:Dana can see and control your screen (mouse and keyboar");

  proto::AIStatus ai;
  ai.Active = true;
  ai.Mode = "auto";
  tray->AIStatus(ai);
  EXPECT_EQ(sys->item(kStatus).title,
            "SESSION ACTIVE with Dana \u00b7 controlling your screen \u00b7 AI assist active");
  calls = chat->Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "System:AI assist active (AI can run commands; your technician is watching)");
  tray->AIStatus(ai);
  EXPECT_EQ(chat->Take().size(), 1u);
  ai.Mode = "suggest";
  tray->AIStatus(ai);
  EXPECT_EQ(chat->Take().back(), "System:AI assist active (AI suggests; your technician approves each step)");
  ai.Active = false;
  tray->AIStatus(ai);
  EXPECT_EQ(chat->Take().back(), "System:AI assist turned off.");

  s.Active = false;
  tray->ScreenStatus(s);
  EXPECT_FALSE(sys->item(kStopScr).visible);
  EXPECT_EQ(chat->Take().back(), "System:Screen sharing stopped.");
  EXPECT_EQ(sys->item(kStatus).title, "SESSION ACTIVE with Dana");
  tray->ScreenStatus(s);
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"Status:Support session active with Dana"}) << "no notice";
}

TEST_F(TrayTest, AStaleRepaintNeverRevivesAnEndedSession) {
  const std::string idle = trayIconFile(kIdleColour);
  Start();
  tray->State("active", "Dana");
  // A screen record repaints the active session and is overtaken, half-way, by the session's end.
  sys->HoldNextIcon();
  proto::ScreenStatus s;
  s.Active = true;
  s.Mode = "control";
  std::thread screen([&] { tray->ScreenStatus(s); });
  ASSERT_TRUE(sys->WaitHeld());
  tray->State("ended", "session ended: technician left");
  sys->Release();
  screen.join();
  EXPECT_TRUE(sys->icon() == idle) << "the idle icon";
  EXPECT_EQ(sys->item(kStatus).title, "Session ended");
  EXPECT_EQ(sys->tooltip(), "Remote Support: Session ended");
  EXPECT_FALSE(sys->item(kChat).enabled);
  EXPECT_FALSE(sys->item(kEnd).enabled);
  EXPECT_TRUE(sys->item(kStopScr).visible) << "the record itself still counts";
}

TEST_F(TrayTest, ScreenStatusOutsideAnActiveSessionKeepsTheLabel) {
  Start();
  tray->State("queued", "");
  proto::ScreenStatus s;
  s.Active = true;
  tray->ScreenStatus(s);
  EXPECT_EQ(sys->item(kStatus).title, "Waiting for a technician...");
  EXPECT_EQ(chat->Take().back().substr(0, 43), "System:Your technician can see your screen.");
}

TEST_F(TrayTest, ClicksReachTheHandlers) {
  Start();
  tray->State("active", "Dana");
  chat->Take();
  // Clicks are handled in order: once the chat click shows, the clicks before it are done.
  auto clickAndWait = [&](std::initializer_list<int> items) {
    for (int i : items) sys->Click(i);
    sys->Click(kChat);
    return FakeWish::WaitFor([&] {
      auto calls = chat->Take();
      return !calls.empty() && calls.back() == "Show";
    });
  };
  std::atomic<int> ends{0}, stops{0};
  ASSERT_TRUE(clickAndWait({kEnd, kStopScr}));  // no handlers yet: nothing happens
  std::vector<std::string> sent;
  std::mutex mu;
  tray->SetHandlers([&] { ends++; },
                    [&](const std::string& m) {
                      std::lock_guard lk(mu);
                      sent.push_back(m);
                      return base::Error();
                    });
  tray->SetStopScreen([&] { stops++; });
  ASSERT_TRUE(clickAndWait({kEnd, kStopScr}));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(stops, 1);
  // The chat window's own buttons lead to the same handlers.
  EXPECT_FALSE(chat->onSend("hello"));
  chat->onEnd();
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(sent, std::vector<std::string>{"hello"});
  tray->SetHandlers(nullptr, nullptr);
  base::Error err = chat->onSend("again");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "not connected to the technician");
  chat->onEnd();  // none set: nothing
  EXPECT_EQ(ends, 2);
}

// The flow's checkable item: after the session's actions, and its mark follows
// only what the handler accepted.
TEST_F(TrayTest, OptionFollowsWhatItsHandlerAccepts) {
  Start();
  std::vector<bool> asked;
  std::atomic<bool> refuse{false};
  tray->AddOption("Allow connecting without asking", false, [&](bool on) {
    asked.push_back(on);
    return refuse ? base::NewError("disk full") : base::Error();
  });
  EXPECT_EQ(sys->order(), (std::vector<std::string>{"Remote Support: starting", "-", "Chat with technician...",
                                                    "End support session", "Stop screen sharing",
                                                    "Show activity\u2026", "-", "Allow connecting without asking"}));
  const int option = 5;
  ASSERT_TRUE(sys->item(option).checkable);
  EXPECT_FALSE(sys->item(option).checked);
  EXPECT_TRUE(sys->item(option).enabled);

  struct Step {
    bool refused;
    bool want;     // asked of the handler
    bool checked;  // shown afterwards
  } steps[] = {{false, true, true}, {true, false, true}, {false, false, false}, {false, true, true}};
  int n = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(n);
    refuse = st.refused;
    sys->Click(option);
    ASSERT_TRUE(sys->WaitChecks(++n));
    EXPECT_EQ(asked.back(), st.want);
    EXPECT_EQ(sys->item(option).checked, st.checked);
  }
  EXPECT_EQ(asked.size(), 4u);
  // The session's handlers are not called by it.
  EXPECT_TRUE(chat->Take().empty());
}

// Several options, each its own item; a title added again is the same item with the new handler and state.
TEST_F(TrayTest, OptionsAreItemsOfTheirOwn) {
  Start();
  std::vector<std::string> asked;
  tray->AddOption("Allow connecting without asking", false, [&](bool on) {
    asked.push_back(on ? "allow on" : "allow off");
    return base::Error();
  });
  tray->AddOption("Share clipboard", true, [&](bool on) {
    asked.push_back(on ? "share on" : "share off");
    return base::Error();
  });
  EXPECT_EQ(sys->order(), (std::vector<std::string>{"Remote Support: starting", "-", "Chat with technician...",
                                                    "End support session", "Stop screen sharing",
                                                    "Show activity\u2026", "-", "Allow connecting without asking",
                                                    "Share clipboard"}));
  const int allow = 5, share = 6;
  EXPECT_TRUE(sys->item(share).checked);
  sys->Click(share);
  ASSERT_TRUE(sys->WaitChecks(1));
  EXPECT_FALSE(sys->item(share).checked);
  sys->Click(allow);
  ASSERT_TRUE(sys->WaitChecks(2));
  EXPECT_TRUE(sys->item(allow).checked);
  EXPECT_EQ(asked, (std::vector<std::string>{"share off", "allow on"}));

  tray->AddOption("Share clipboard", true, [&](bool on) {
    asked.push_back(on ? "new share on" : "new share off");
    return base::Error();
  });
  EXPECT_EQ(sys->order().size(), 9u);
  EXPECT_TRUE(sys->item(share).checked);
  sys->Click(share);
  ASSERT_TRUE(sys->WaitChecks(4));
  EXPECT_EQ(asked.back(), "new share off");
}

// "Show activity…": the chat window while a session runs; otherwise the activity
// record in the desktop's viewer (its path one argument, never shell text), or a
// balloon when nothing was recorded yet.
TEST_F(TrayTest, ShowActivityOpensTheChatInASessionAndTheRecordOtherwise) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zelk-tray-activity-" + std::to_string(std::random_device()()));
  fs::path data = dir / "data 'O Brien $(touch pwned)";
  fs::create_directories(data);
  const std::string file = base::PathToUTF8(data / "activity.log");
  tray->SetActivityFile(file);
  testutil::ScopedEnv env;
#ifndef _WIN32
  // The desktop's opener, as a stand-in that notes its arguments one per line.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  env.Set("PATH", dir.string() + ":" + std::getenv("PATH"));
#endif
  Start();
  tray->State("connecting", "");
  chat->Take();

  sys->Click(kActivity);
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("notify", 1, "done"); }));
  EXPECT_EQ(wish.Get("notify", 1, "ZELK_MSG"), "No technician activity has been recorded on this computer yet.");

  std::ofstream(data / "activity.log") << "2026-01-02T03:04:05Z  session s1  Tina ran a command: dir\n";
#ifndef _WIN32
  sys->Click(kActivity);
  ASSERT_TRUE(FakeWish::WaitFor([&] { return fs::exists(dir / "xdg-open.args"); }));
  std::ifstream in(dir / "xdg-open.args");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + file + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned")) << "no shell saw the path";
#else
  platform::ProcessSpec launch = openFileLaunch(file);
  EXPECT_TRUE(launch.program.ends_with("\\System32\\notepad.exe")) << launch.program;
  EXPECT_EQ(launch.args, std::vector<std::string>{file});
#endif
  EXPECT_TRUE(chat->Take().empty());

  // In a session (also while it reconnects) the chat window shows the notices.
  for (const char* state : {"active", "reconnecting"}) {
    tray->State(state, "Dana");
    chat->Take();
    sys->Click(kActivity);
    std::vector<std::string> calls;
    ASSERT_TRUE(FakeWish::WaitFor([&] {
      for (auto& c : chat->Take()) calls.push_back(c);
      return !calls.empty();
    })) << state;
    EXPECT_EQ(calls, std::vector<std::string>{"Show"}) << state;
  }
  EXPECT_EQ(wish.Count("notify"), 1);
  fs::remove_all(dir);
}

TEST_F(TrayTest, ActivityNoticesGoToTheChatWithoutOpeningIt) {
  tray->System("Tina ran a command: ipconfig /all");  // works before Run, as Chat does
  EXPECT_EQ(chat->Take(), std::vector<std::string>{"System:Tina ran a command: ipconfig /all"});
}

TEST_F(TrayTest, ChatRecordsGoToTheWindow) {
  proto::Chat m;
  m.Body = "Hello there";
  tray->Chat(m);  // works before Run
  m.SenderName = "Dana";
  tray->Chat(m);
  EXPECT_EQ(chat->Take(),
            (std::vector<std::string>{"Incoming:Technician:Hello there", "Incoming:Dana:Hello there"}));
}

TEST_F(TrayTest, QuitEndsRunOnceAndTheChatForGood) {
  std::atomic<bool> flowDone{false};
  runner = std::thread([&] {
    tray->Run([&] {
      tray->State("connecting", "");
      tray->Quit();
      flowDone = true;
    });
  });
  runner.join();
  EXPECT_TRUE(flowDone);
  tray->Quit();
  auto calls = chat->Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Quit"), 1);
}

}  // namespace
}  // namespace zelk::ui
