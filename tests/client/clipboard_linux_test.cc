// Clipboard text shared in a control session on a real X server: the
// technician's text pasted by a real X client (xclip), an X client's copy
// arriving at the protocol test server, and every case where nothing may flow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "client/screen_fixture.h"

namespace zelk::client {
namespace {

using namespace zelk::client::testing;
using screen::testing::sh;

class ClipboardTest : public ScreenFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    if (!screen::testing::haveProgram("xclip")) GTEST_SKIP() << "xclip is not installed (scripts/setup)";
    char dir[] = "/tmp/zelk-clipboard-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    tmp = dir;
    activityFile = tmp + "/activity.log";
  }
  void TearDown() override {
    ScreenFixture::TearDown();
    if (!tmp.empty()) sh("rm -rf '" + tmp + "'");
  }
  // A control session, running once its first tiles came.
  void StartControl(std::string mode = "control") {
    StartClient();
    StartScreen(Request("v1", mode));
    ASSERT_TRUE(NextBatch().complete);
  }
  // What an X client pastes.
  static std::string Paste() { return sh("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }
  // An X client copies text (xclip stays in the background as its owner).
  void Copy(const std::string& text) {
    std::string file = tmp + "/copy";
    std::ofstream(file, std::ios::binary) << text;
    sh("xclip -i -selection clipboard < '" + file + "' >/dev/null 2>&1");  // its output closed: it stays behind
  }
  std::optional<proto::Clipboard> NextClipboard(std::chrono::milliseconds timeout = 10s) {
    auto m = conn->NextOfType(proto::kTypeClipboard, timeout);
    if (!m) return std::nullopt;
    auto p = m->Payload<proto::Clipboard>();
    if (!p.ok()) return std::nullopt;
    return *p;
  }
  void SendClipboard(const std::string& text) {
    ASSERT_TRUE(conn->SendTech(proto::kTypeClipboard, proto::Clipboard{.Text = text, .Error = ""}).ok());
  }
  std::string Record() {
    std::ifstream in(activityFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string tmp;
};

TEST_F(ClipboardTest, TextGoesBothWaysAndOnlyItsSizeIsTold) {
  StartControl();
  const std::string mine = "caf\xc3\xa9 \xe2\x82\xac 12";  // 9 characters, 12 bytes
  SendClipboard(mine);
  ASSERT_TRUE(ui.WaitNotice("The technician put text on your clipboard (9 characters)"));
  EXPECT_EQ(Paste(), mine);

  // The user's copy, then one large enough that xclip hands it over in pieces (INCR).
  Copy("Your clipboard text went to the technician!!");
  auto got = NextClipboard();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, "Your clipboard text went to the technician!!");
  EXPECT_TRUE(ui.WaitNotice("Your clipboard text went to the technician (44 characters)"));
  std::string big(700 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
  Copy(big);
  got = NextClipboard();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text.size(), big.size());
  EXPECT_TRUE(got->Text == big);

  // The text the technician set is never sent back: the next message is the user's next copy.
  SendClipboard("from the technician");
  ASSERT_TRUE(ui.WaitNotice("The technician put text on your clipboard (19 characters)"));
  EXPECT_EQ(Paste(), "from the technician");
  Copy("after");
  got = NextClipboard();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, "after");

  // The activity record has the transfers, none of their texts.
  c->activity()->Flush();
  std::string rec = Record();
  EXPECT_NE(rec.find("The technician put text on your clipboard (9 characters)"), std::string::npos) << rec;
  EXPECT_NE(rec.find("Your clipboard text went to the technician (44 characters)"), std::string::npos) << rec;
  for (const char* secret : {"caf", "went to the technician!!", "from the technician\"", "xxxxxxxx", "after"}) {
    EXPECT_EQ(rec.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ClipboardTest, TextsOverOneMebibyteAreRefusedBothWays) {
  StartControl();
  SendClipboard("before");
  ASSERT_TRUE(ui.WaitNotice("The technician put text on your clipboard (6 characters)"));
  SendClipboard(std::string(proto::kMaxClipboardText + 1, 'a'));
  auto answer = NextClipboard();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Text, "");
  EXPECT_EQ(answer->Error, "the clipboard text is too long (1048577 bytes; at most 1048576)");
  EXPECT_EQ(Paste(), "before");  // nothing set

  // Exactly 1 MiB passes; one byte more from the user is only told by its size.
  std::string most(proto::kMaxClipboardText, 'b');
  SendClipboard(most);
  ASSERT_TRUE(ui.WaitNotice("The technician put text on your clipboard (1048576 characters)"));
  Copy(most + "b");
  auto refused = NextClipboard();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Text, "");
  EXPECT_EQ(refused->Error, "the user's clipboard text is too long to send (1048577 bytes; at most 1048576)");
}

// Nothing flows in view mode, without a screen session, or with the tray's item off;
// a text the technician sends then is answered with an error and never set.
TEST_F(ClipboardTest, NothingFlowsUnlessAControlSessionRunsWithTheItemOn) {
  StartClient();
  auto expectOff = [&](const std::string& when) {
    Copy("user " + when);
    SendClipboard("tech " + when);
    auto m = NextClipboard();
    ASSERT_TRUE(m) << when;
    EXPECT_EQ(m->Error, "clipboard sharing is off") << when;
    EXPECT_EQ(m->Text, "") << when;
    EXPECT_EQ(Paste(), "user " + when) << when;
  };
  expectOff("without a session");
  StartScreen(Request("v1", "view"));
  ASSERT_TRUE(NextBatch().complete);
  expectOff("in view mode");

  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  SendClipboard("now on");
  ASSERT_TRUE(ui.WaitNotice("The technician put text on your clipboard (6 characters)"));
  c->SetClipboardSharing(false);
  expectOff("with the item off");
  c->SetClipboardSharing(true);
  SendClipboard("on again");
  ASSERT_TRUE(ui.WaitNotice("The technician put text on your clipboard (8 characters)"));
  EXPECT_EQ(Paste(), "on again");

  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop, proto::ScreenStop{}).ok());
  ASSERT_TRUE(NextStop());
  expectOff("after the session");
  // None of the copies made while sharing was off went out.
  for (const auto& m : conn->All()) {
    if (m.Decoded() && m.Env.Type == proto::kTypeClipboard) {
      auto p = m.Payload<proto::Clipboard>();
      EXPECT_TRUE(p.ok() && p->Text.empty()) << m.Raw.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace zelk::client
