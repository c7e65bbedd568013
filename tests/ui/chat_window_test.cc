#include "ui/chat_window.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/json.h"
#include "fake_wish.h"

namespace zelk::ui {
namespace {

using testing::FakeWish;

// One agent-to-window line as read back with the JSON reader.
struct line {
  std::string T, Who, Body, TS, Text;
  static constexpr auto Fields() {
    using R = line;
    return std::tuple{base::json::Field("t", &R::T), base::json::Field("who", &R::Who),
                      base::json::Field("body", &R::Body), base::json::Field("ts", &R::TS),
                      base::json::Field("text", &R::Text)};
  }
};

std::vector<line> lines(const std::string& text) {
  std::vector<line> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    line l;
    EXPECT_TRUE(base::json::Decode(text.substr(start, nl - start), l).ok()) << text.substr(start, nl - start);
    out.push_back(l);
    start = nl + 1;
  }
  return out;
}

std::string summary(const std::vector<line>& ls) {
  std::string s;
  for (const line& l : ls) s += l.T + ":" + (l.T == "status" ? l.Text : l.Body) + ";";
  return s;
}

class ChatWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win = std::make_unique<chatWin>(
        "Remote Support: chat",
        [this](const std::string& m) {
          std::lock_guard lk(mu);
          sent.push_back(m);
          return sendErr;
        },
        [this] { ends++; });
  }

  // What the n-th window has read so far.
  std::string input(int n) { return wish.Get("chat", n, "in"); }
  // Waits until the n-th window has read something containing want.
  bool waitInput(int n, const std::string& want) {
    return FakeWish::WaitFor([&] { return input(n).find(want) != std::string::npos; });
  }

  FakeWish wish;
  std::mutex mu;
  std::vector<std::string> sent;
  base::Error sendErr;
  std::atomic<int> ends{0};
  std::unique_ptr<chatWin> win;
};

TEST_F(ChatWindowTest, FirstMessageOpensTheWindowAfterTheHistory) {
  win->System("Screen sharing stopped.");
  win->Status("Support session active with Dana");
  win->SetTitle("Vardelune Tech: chat with Dana");
  win->Incoming("Dana", "Hello <there> & \"you\"");
  ASSERT_TRUE(waitInput(1, "Hello"));
  EXPECT_EQ(wish.Get("chat", 1, "ZELK_TITLE"), "Vardelune Tech: chat with Dana");
  EXPECT_EQ(wish.Get("chat", 1, "ZELK_STATUS"), "Support session active with Dana");
  EXPECT_EQ(wish.Get("chat", 1, "args"), FakeWish::Args("chat"));
  auto got = lines(input(1));
  EXPECT_EQ(summary(got), "sys:Screen sharing stopped.;msg:Hello <there> & \"you\";");
  EXPECT_EQ(got[0].Who, "Notice");
  EXPECT_EQ(got[1].Who, "Dana");
  EXPECT_TRUE(std::regex_match(got[1].TS, std::regex("[0-2][0-9]:[0-5][0-9]"))) << got[1].TS;
  // Agent-to-window lines end in LF alone.
  EXPECT_EQ(input(1).find('\r'), std::string::npos);

  win->Status("Connection lost: reconnecting...");
  win->System("Notice two");
  win->Show();
  ASSERT_TRUE(waitInput(1, "\"show\""));
  EXPECT_EQ(summary(lines(input(1))),
            "sys:Screen sharing stopped.;msg:Hello <there> & \"you\";status:Connection lost: reconnecting...;"
            "sys:Notice two;show:;");
  EXPECT_EQ(wish.Count("chat"), 1) << "the running window is reused";
}

TEST_F(ChatWindowTest, RaiseOpensWithoutAskingForTheKeyboard) {
  // "raise" brings the window up leaving the keyboard alone; "show" (the user's asking) takes it.
  win->Raise();
  ASSERT_TRUE(waitInput(1, "raise"));
  win->Show();
  ASSERT_TRUE(waitInput(1, "show"));
  EXPECT_EQ(summary(lines(input(1))), "raise:;show:;");
  EXPECT_EQ(wish.Count("chat"), 1);
}

TEST_F(ChatWindowTest, ControlCharactersNeverReachTheWindow) {
  using namespace std::string_literals;
  win->SetTitle("Vardelune\0 Tech\x1b"s);
  win->Status("active\x07 with Dana"s);
  win->Incoming("Da\0na"s, "line\x01 one\r\nline\ttwo\x7f"s);
  ASSERT_TRUE(waitInput(1, "line"));
  EXPECT_EQ(wish.Get("chat", 1, "ZELK_TITLE"), "Vardelune Tech");
  EXPECT_EQ(wish.Get("chat", 1, "ZELK_STATUS"), "active with Dana");
  auto got = lines(input(1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Who, "Dana");
  EXPECT_EQ(got[0].Body, "line one\r\nline\ttwo\x7f");
  EXPECT_EQ(win->History().back().body, "line\x01 one\r\nline\ttwo\x7f"s) << "the history keeps the text as sent";
}

TEST_F(ChatWindowTest, WindowMessagesReachTheHandlers) {
  wish.Put("chat.emit.1",
           "{\"t\":\"send\",\"body\":\"My printer \u00e9\"}\r\n"
           "not json\r\n"
           "[1,2]\n"
           "{\"t\":\"send\",\"body\":\"\"}\n"
           "{\"t\":\"end\"}\r\n");
  win->Show();
  ASSERT_TRUE(FakeWish::WaitFor([&] { return ends == 1; }));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(sent, std::vector<std::string>{"My printer \u00e9"});
  }
  auto h = win->History();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].kind, "mine");
  EXPECT_EQ(h[0].who, "You");
}

TEST_F(ChatWindowTest, FailedSendBecomesANotice) {
  sendErr = base::NewError("not connected to the technician");
  wish.Put("chat.emit.1", "{\"t\":\"send\",\"body\":\"hi\"}\n");
  win->Show();
  ASSERT_TRUE(waitInput(1, "Message not sent"));
  auto got = lines(input(1));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().T, "sys");
  EXPECT_EQ(got.back().Body, "Message not sent: not connected to the technician");
  auto h = win->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].body, "hi") << "the user's line stays in the history";
}

TEST_F(ChatWindowTest, DeadWindowIsReplacedWithTheReplay) {
  wish.Put("chat.lines.1", "1");  // the first window reads one line and dies
  win->Incoming("Dana", "one");
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("chat", 1, "done"); }));
  win->System("while closed");
  // The reader notices the end; the next Incoming starts a new window.
  ASSERT_TRUE(FakeWish::WaitFor([&] {
    win->Show();
    return wish.Count("chat") >= 2;
  }));
  win->Incoming("Dana", "two");
  ASSERT_TRUE(waitInput(2, "two"));
  std::string s = summary(lines(input(2)));
  EXPECT_EQ(s.substr(0, s.find("show:")), "hist:one;sys:while closed;") << s;
  EXPECT_NE(s.find("msg:two;"), std::string::npos) << s;
}

TEST_F(ChatWindowTest, HistoryKeepsTheNewest200) {
  for (int i = 1; i <= 201; i++) win->System("n" + std::to_string(i));
  auto h = win->History();
  ASSERT_EQ(h.size(), 200u);
  EXPECT_EQ(h.front().body, "n2");
  win->Show();
  ASSERT_TRUE(waitInput(1, "show"));
  auto got = lines(input(1));
  ASSERT_EQ(got.size(), 201u);
  EXPECT_EQ(got.front().Body, "n2");
  EXPECT_EQ(got[199].Body, "n201");
}

TEST_F(ChatWindowTest, CloseEndsTheWindowUntilReopen) {
  win->Show();
  ASSERT_TRUE(waitInput(1, "show"));
  win->Close();
  ASSERT_TRUE(FakeWish::WaitFor([&] { return wish.Has("chat", 1, "done"); }));
  EXPECT_EQ(summary(lines(input(1))), "show:;close:;");
  win->Show();
  win->Incoming("Dana", "late");
  EXPECT_EQ(wish.Count("chat"), 1) << "after Close nothing opens";
  EXPECT_EQ(win->History().back().body, "late") << "but it is recorded";
  // A later session opens the window again, with the history.
  win->Reopen();
  win->Show();
  ASSERT_TRUE(waitInput(2, "show"));
  EXPECT_EQ(summary(lines(input(2))), "hist:late;show:;");
  // Quit is final.
  win->Quit();
  win->Reopen();
  win->Show();
  EXPECT_EQ(wish.Count("chat"), 2);
}

TEST_F(ChatWindowTest, NoInterpreterOnlyRecords) {
  wish.Remove();
  win->Incoming("Dana", "hello");
  win->Show();
  EXPECT_EQ(win->History().size(), 1u);
}

}  // namespace
}  // namespace zelk::ui
