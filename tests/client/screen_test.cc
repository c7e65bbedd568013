// Screen sharing through the client, against the protocol test server: the
// relay with the real capturer (its own 1920x1080 X server on Linux, Wine's
// screen on Windows), the viewer's requests, stops and replacements, and the
// order of overlapping starts with fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "client/jpeg_decode.h"
#include "client/screen_fixture.h"

namespace zelk::client {
namespace {

using namespace zelk::client::testing;
using screen::testing::FakeCapturer;
using screen::testing::RecordingInjector;
using screen::testing::Solid;

class ScreenTest : public ScreenFixture {};

bool WaitLog(CaptureSink& logs, const std::string& part) {
  return logs.WaitFor([&] {
    for (const auto& l : logs.lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  });
}

// The grid of a frame, as the tile encoder cuts it.
int Tiles(int w, int h) { return ((w + 127) / 128) * ((h + 127) / 128); }

void CheckFullBatch(const Batch& b) {
  ASSERT_TRUE(b.complete);
  ASSERT_FALSE(b.headers.empty());
  int fw = b.headers[0].frameW, fh = b.headers[0].frameH;
#ifndef _WIN32
  EXPECT_EQ(fw, 1920);
  EXPECT_EQ(fh, 1080);
#endif
  ASSERT_EQ(static_cast<int>(b.headers.size()), Tiles(fw, fh));
  for (size_t i = 0; i < b.headers.size(); i++) {
    const auto& h = b.headers[i];
    SCOPED_TRACE("tile " + std::to_string(i));
    EXPECT_EQ(h.kind, 0x54);
    EXPECT_EQ(h.flags, i + 1 == b.headers.size() ? 1 : 0);
    int cols = (fw + 127) / 128;
    EXPECT_EQ(h.x, static_cast<int>(i % cols) * 128);
    EXPECT_EQ(h.y, static_cast<int>(i / cols) * 128);
    EXPECT_EQ(h.w, std::min(128, fw - h.x));
    EXPECT_EQ(h.h, std::min(128, fh - h.y));
    auto img = DecodeJPEG(std::string_view(b.frames[i]).substr(16));
    ASSERT_TRUE(img) << "tile does not decode as JPEG";
    EXPECT_EQ(img->w, h.w);
    EXPECT_EQ(img->h, h.h);
  }
}

TEST_F(ScreenTest, RelayStartSendsAFullBatchAndShowsTheShare) {
  StartClient();
  StartScreen(Request("v1", "control"));
  Batch b = NextBatch();
  CheckFullBatch(b);
#ifndef _WIN32
  EXPECT_EQ(b.headers.size(), 135u);
  EXPECT_EQ(b.headers.back().h, 56);  // the last row
#endif
  EXPECT_TRUE(logs->Contains(R"("msg":"screen sharing started","mode":"control","relay_only":false,"transport":"relay")"));
#ifndef _WIN32
  EXPECT_TRUE(logs->Contains(R"("msg":"first screen tile sent","viewer":"v1","w":1920,"h":1080)"));
#endif
  ASSERT_TRUE(ui.WaitScreens(1));
  auto st = ui.Screens()[0];
  EXPECT_TRUE(st.Active);
  EXPECT_EQ(st.Mode, "control");
  EXPECT_EQ(st.ViewerID, "v1");
  EXPECT_EQ(st.StartedBy, "Tess");
  EXPECT_EQ(st.Reason, "");
}

TEST_F(ScreenTest, RefreshRequestGivesAnotherFullBatchAndLongEventsAreDropped) {
  StartClient();
  StartScreen(Request("v1"));  // view mode: the refresh request is honoured all the same
  CheckFullBatch(NextBatch());
  // An unchanged screen sends nothing until asked.
  EXPECT_FALSE(NextBatch(1500ms).complete);

  // {"t":"key"} padded with a key the agent does not read, to an exact length.
  auto padded = [](size_t len) {
    std::string head = R"({"t":"key","pad":")", tail = R"("})";
    return head + std::string(len - head.size() - tail.size(), 'x') + tail;
  };
  SendInput("v1", padded(1024));
  EXPECT_FALSE(NextBatch(1500ms).complete) << "an event of 1024 bytes is used";
  SendInput("other", padded(100));
  EXPECT_FALSE(NextBatch(1500ms).complete) << "input for another viewer is used";
  SendInput("v1", padded(1023));
  CheckFullBatch(NextBatch());

  // The limit counts the event's bytes as sent: white space padding too.
  auto spaced = [&](size_t len) {
    std::string head = R"({"t":"key")";
    std::string event = head + std::string(len - head.size() - 1, ' ') + "}";
    return R"({"type":"screen_input","sid":")" + conn->SID() + R"(","payload":{"viewer_id":"v1","event":)" + event +
           "}}";
  };
  ASSERT_FALSE(conn->SendRaw(spaced(1024)));
  EXPECT_FALSE(NextBatch(1500ms).complete) << "an event padded to 1024 bytes is used";
  ASSERT_FALSE(conn->SendRaw(spaced(1023)));
  CheckFullBatch(NextBatch());
}

TEST_F(ScreenTest, ModeControlIsExactAndScreenModeSwitchesIt) {
  StartClient();
  for (std::string mode : {"Control", "", "controller"}) {
    SCOPED_TRACE(mode);
    StartScreen(Request("v-" + mode, mode));
    ASSERT_TRUE(ui.WaitFor([&] {
      return !ui.screens.empty() && ui.screens.back().Active && ui.screens.back().ViewerID == "v-" + mode;
    }));
    EXPECT_EQ(ui.Screens().back().Mode, "view");
  }
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  ASSERT_TRUE(ui.WaitFor([&] { return ui.screens.back().Mode == "control"; }));
  auto st = ui.Screens().back();
  EXPECT_TRUE(st.Active);
  EXPECT_EQ(st.ViewerID, "v-controller");
  EXPECT_EQ(st.StartedBy, "");  // the tray keeps the name it shows
  EXPECT_TRUE(logs->Contains(R"("msg":"screen mode","mode":"control")"));
}

TEST_F(ScreenTest, TechnicianStopEndsTheShare) {
  StartClient();
  StartScreen(Request("v1"));
  CheckFullBatch(NextBatch());
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop).ok());
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->ViewerID, "v1");
  EXPECT_EQ(stop->Reason, "stopped by technician");
  ASSERT_TRUE(ui.WaitScreens(2));
  auto st = ui.Screens()[1];
  EXPECT_FALSE(st.Active);
  EXPECT_EQ(st.Reason, "stopped by technician");
  EXPECT_EQ(st.Mode, "");
  EXPECT_TRUE(logs->Contains(R"("msg":"screen sharing ended","reason":"stopped by technician")"));
  // Nothing more: no tiles, no second report.
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStop).ok());
  SendInput("v1", R"({"t":"key"})");
  EXPECT_FALSE(NextBatch(1500ms).complete);
  EXPECT_FALSE(NextStop(500ms));
  EXPECT_EQ(ui.Screens().size(), 2u);
}

TEST_F(ScreenTest, TrayStopEndsTheShareAndDoesNothingWithoutOne) {
  StartClient();
  c->StopScreen();  // no session: nothing happens
  StartScreen(Request("v1"));
  CheckFullBatch(NextBatch());
  c->StopScreen();
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Reason, "stopped by the client");
  ASSERT_TRUE(ui.WaitScreens(2));
  EXPECT_EQ(ui.Screens()[1].Reason, "stopped by the client");
  c->StopScreen();
  EXPECT_FALSE(NextStop(500ms));
}

TEST_F(ScreenTest, WithdrawnConsentStopsTheShare) {
  StartClient();
  StartScreen(Request("v1", "control"));
  CheckFullBatch(NextBatch());
  ui.With([&] {
    ui.consent = FakeUI::Answer::kRefuse;
    return 0;
  });
  proto::SessionRequest r;
  r.SessionID = conn->SID();
  r.TechName = "Tess";
  ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->ViewerID, "v1");
  EXPECT_EQ(stop->Reason, "consent withdrawn");
  ASSERT_TRUE(ui.WaitScreens(2));
  EXPECT_FALSE(ui.Screens()[1].Active);
  EXPECT_EQ(ui.Screens()[1].Reason, "consent withdrawn");
  // No picture goes out any more, asked for or not.
  SendInput("v1", R"({"t":"key"})");
  EXPECT_FALSE(NextBatch(1500ms).complete);
}

TEST_F(ScreenTest, NewViewerReplacesTheOldOneWhoseStopComesFirst) {
  StartClient();
  StartScreen(Request("v1"));
  CheckFullBatch(NextBatch());
  StartScreen(Request("v2", "control"));
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->ViewerID, "v1");
  EXPECT_EQ(stop->Reason, "replaced by a new viewer");
  // Every tile after the old viewer's stop is the new session's: a full first batch.
  auto all = conn->All();
  size_t stop_at = 0;
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].Decoded() && all[i].Env.Type == proto::kTypeScreenStop) stop_at = i;
  Batch b = NextBatch();
  CheckFullBatch(b);
  all = conn->All();
  size_t first_new = 0;
  for (size_t i = stop_at; i < all.size(); i++)
    if (all[i].Binary) {
      first_new = i;
      break;
    }
  EXPECT_EQ(all[first_new].Raw, b.frames[0]);
  ASSERT_TRUE(ui.WaitScreens(3));
  auto st = ui.Screens();
  EXPECT_TRUE(st[0].Active);
  EXPECT_FALSE(st[1].Active);
  EXPECT_EQ(st[1].Reason, "replaced by a new viewer");
  EXPECT_TRUE(st[2].Active);
  EXPECT_EQ(st[2].ViewerID, "v2");
  EXPECT_EQ(st[2].Mode, "control");
}

TEST_F(ScreenTest, LostConnectionEndsTheShare) {
  StartClient();
  StartScreen(Request("v1"));
  CheckFullBatch(NextBatch());
  conn->Drop();
  ASSERT_TRUE(ui.WaitScreens(2));
  EXPECT_FALSE(ui.Screens()[1].Active);
  EXPECT_EQ(ui.Screens()[1].Reason, "connection closed");
  EXPECT_TRUE(logs->Contains(R"("msg":"screen sharing ended","reason":"connection closed")"));
  // The next connection carries no tiles of the old share.
  conn = server->NextConn(20s);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(NextBatch(1500ms).complete);
}

TEST_F(ScreenTest, SignalsForAnotherViewerAreIgnoredAndRelaySignalsRefused) {
  StartClient();
  StartScreen(Request("v1"));
  CheckFullBatch(NextBatch());
  proto::WebRTCSignal sig;
  sig.ViewerID = "v2";
  sig.Candidate = R"({"candidate":"candidate:1 1 udp 1 10.250.0.2 9 typ host","sdpMid":"0","sdpMLineIndex":0})";
  ASSERT_TRUE(conn->SendTech(proto::kTypeICECandidate, sig).ok());
  sig.ViewerID = "v1";
  ASSERT_TRUE(conn->SendTech(proto::kTypeICECandidate, sig).ok());
  ASSERT_TRUE(WaitLog(*logs, "bad screen signal"));
  EXPECT_TRUE(logs->Contains(R"("msg":"bad screen signal","type":"ice_candidate","err":"not a WebRTC session")"));
  int n = 0;
  for (const auto& l : logs->With([&] { return logs->lines; })) n += l.find("bad screen signal") != std::string::npos;
  EXPECT_EQ(n, 1);
}

// ---- With fakes: start failures and the order of starts ----

TEST_F(ScreenTest, WebRTCThatCannotStartIsRefusedToTheTechnician) {
  screen::Factories f;
  f.peer = [](const screen::PeerConfig&, screen::PeerHandlers) -> base::Result<std::shared_ptr<screen::PeerConnection>> {
    return base::NewError("webrtc is not available in this build");
  };
  StartClient(f);
  StartScreen(Request("v1", "view", ""));
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->ViewerID, "v1");
  EXPECT_EQ(stop->Reason, "could not start screen sharing: webrtc is not available in this build");
  EXPECT_TRUE(logs->Contains(R"("level":"ERROR","msg":"screen sharing failed to start","err":"webrtc is not available in this build")"));
  // The user is not told; the relay still works.
  StartScreen(Request("v1"));
  CheckFullBatch(NextBatch());
  ASSERT_TRUE(ui.WaitScreens(1));
  EXPECT_EQ(ui.Screens().size(), 1u);
  EXPECT_TRUE(ui.Screens()[0].Active);
}

// An injector with something to tell, once (as Windows' does for a window run as administrator).
class noticeInjector : public screen::Injector {
 public:
  void Button(int, bool) override {}
  void Close() override {}
  void Key(std::string_view, bool) override {}
  void Move(double, double) override {}
  void Wheel(int, int) override {}
  std::string TakeNotice() override { return std::exchange(notice_, std::string()); }

 private:
  std::string notice_{screen::kInputBlockedNotice};
};

// The technician hears the notice, and the user's activity line says the same.
TEST_F(ScreenTest, InputNoticeReachesTheTechnicianAndTheUsersActivityLine) {
  screen::Factories f;
  f.injector = []() -> base::Result<std::unique_ptr<screen::Injector>> {
    return std::unique_ptr<screen::Injector>(new noticeInjector);
  };
  StartClient(f);
  StartScreen(Request("v1", "control"));
  CheckFullBatch(NextBatch());
  SendInput("v1", R"({"t":"k","c":"KeyA","d":true})");
  auto m = conn->NextOfType(proto::kTypeInputNotice, 10s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Env.Payload.text(), R"({"viewer_id":"v1","text":"input blocked: the user's active window runs as administrator"})");
  EXPECT_TRUE(ui.WaitNotice("input blocked: the user's active window runs as administrator"));
}

TEST_F(ScreenTest, SessionThatClosesWhileStartingIsNeverCurrent) {
  screen::Factories f;
  f.capturer = []() -> base::Result<std::unique_ptr<screen::Capturer>> { return base::NewError("no display"); };
  StartClient(f);
  StartScreen(Request("v1"));
  auto first = NextStop();
  auto second = NextStop();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Reason, "screen capture is not available: no display");
  EXPECT_EQ(second->Reason, "capture unavailable");
  EXPECT_EQ(second->ViewerID, "v1");
  // Nothing is current: a mode change does nothing. Whether the user saw the share
  // start depends on whether the loop failed before the start recorded it; either
  // way the last status is inactive.
  ASSERT_TRUE(WaitLog(*logs, "screen sharing ended"));
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  std::this_thread::sleep_for(300ms);
  auto st = ui.Screens();
  if (!st.empty()) {
    ASSERT_EQ(st.size(), 2u);
    EXPECT_TRUE(st[0].Active);
    EXPECT_FALSE(st[1].Active);
    EXPECT_EQ(st[1].Reason, "capture unavailable");
  }
  EXPECT_FALSE(logs->Contains("screen mode"));
  EXPECT_FALSE(NextStop(300ms));
}

// A peer connection that fails while the offer is being made, so the session closes
// before its start has recorded it.
class failingPeer : public screen::testing::FakePeer {
 public:
  base::Result<std::string> CreateOffer() override {
    handlers.OnStateChange("failed");
    WaitFor([&] {
      for (const auto& c : calls)
        if (c == "close") return true;
      return false;
    });
    std::this_thread::sleep_for(200ms);  // the end report runs right after the close
    return std::string("v=0 offer");
  }
};

TEST_F(ScreenTest, SessionThatFailsDuringItsStartReportsItsEndAndIsNeverShown) {
  screen::Factories f;
  f.peer = [](const screen::PeerConfig&, screen::PeerHandlers h) -> base::Result<std::shared_ptr<screen::PeerConnection>> {
    auto p = std::make_shared<failingPeer>();
    p->handlers = std::move(h);
    return std::shared_ptr<screen::PeerConnection>(p);
  };
  StartClient(f);
  StartScreen(Request("v1", "view", ""));
  auto stop = NextStop();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->ViewerID, "v1");
  EXPECT_EQ(stop->Reason, "connection failed");
  ASSERT_TRUE(WaitLog(*logs, R"("msg":"screen sharing ended","reason":"connection failed")"));
  EXPECT_FALSE(logs->Contains("screen sharing started"));
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(ui.Screens().empty());
  EXPECT_FALSE(logs->Contains("screen mode"));
  EXPECT_FALSE(NextStop(300ms));
}

TEST_F(ScreenTest, OverlappingStartsLeaveExactlyOneSessionCurrent) {
  // Fake pixels: the point is the order, not the picture.
  auto cap = std::make_shared<FakeCapturer::Shared>();
  cap->script = [](int) -> base::Result<screen::Frame> { return Solid(256, 128, 7); };
  screen::Factories f;
  f.capturer = [cap]() -> base::Result<std::unique_ptr<screen::Capturer>> {
    return std::unique_ptr<screen::Capturer>(new FakeCapturer(cap));
  };
  StartClient(f);
  const int kStarts = 6;
  for (int i = 0; i < kStarts; i++) StartScreen(Request("v" + std::to_string(i)));
  // Each start but the last replaces the one before it.
  std::set<std::string> replaced;
  for (int i = 0; i < kStarts - 1; i++) {
    auto stop = NextStop(20s);
    ASSERT_TRUE(stop) << i;
    EXPECT_EQ(stop->Reason, "replaced by a new viewer");
    EXPECT_TRUE(replaced.insert(stop->ViewerID).second) << "reported twice: " << stop->ViewerID;
  }
  EXPECT_FALSE(NextStop(1s));
  ASSERT_TRUE(ui.WaitScreens(2 * kStarts - 1));
  auto st = ui.Screens();
  ASSERT_EQ(st.size(), static_cast<size_t>(2 * kStarts - 1));
  // Active and inactive alternate, and the one left active is the one never replaced.
  for (size_t i = 0; i < st.size(); i++) EXPECT_EQ(st[i].Active, i % 2 == 0) << i;
  std::string current = st.back().ViewerID;
  EXPECT_EQ(replaced.count(current), 0u);
  // It alone takes mode changes.
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenMode, proto::ScreenMode{"control"}).ok());
  ASSERT_TRUE(ui.WaitScreens(2 * kStarts));
  EXPECT_EQ(ui.Screens().back().ViewerID, current);
}

}  // namespace
}  // namespace zelk::client
