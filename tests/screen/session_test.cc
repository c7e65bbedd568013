// The screen session against fakes of its surroundings: the stream loop's
// batches, refresh, pacing, back-pressure and capture failures; input in view
// and control mode; WebRTC signalling order; closing once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "screen/session.h"
#include "screen/session_fakes.h"

namespace zelk::screen {
namespace {

using namespace zelk::screen::testing;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.capturer = [this]() -> base::Result<std::unique_ptr<Capturer>> {
      if (capturerError) return base::NewError(capturerError);
      return std::unique_ptr<Capturer>(new FakeCapturer(cap));
    };
    f.injector = [this]() -> base::Result<std::unique_ptr<Injector>> {
      inj->Made();
      return std::unique_ptr<Injector>(new RecordingInjector(inj));
    };
    f.peer = [this](const PeerConfig& cfg, PeerHandlers h) -> base::Result<std::shared_ptr<PeerConnection>> {
      if (peerError) return base::NewError(peerError);
      peer->config = cfg;
      peer->handlers = std::move(h);
      return std::shared_ptr<PeerConnection>(peer);
    };
    // A 256x128 screen: two tiles. Unchanged unless a test scripts otherwise.
    cap->script = [](int) -> base::Result<Frame> { return Solid(256, 128, 10); };
    timing.frame = 20ms;
    timing.retry = 5ms;
  }
  void TearDown() override {
    if (s) {
      s->Close("test over");
      EXPECT_TRUE(s->WaitStreamEnded(10s));
    }
  }

  proto::ScreenStart Request(std::string transport, std::string mode = "view") {
    proto::ScreenStart r;
    r.ViewerID = "v1";
    r.Mode = std::move(mode);
    r.Transport = std::move(transport);
    return r;
  }
  base::Error StartSession(const proto::ScreenStart& r) {
    auto started = Start(wire.SendFn(), wire.BinaryFn(), base::Logger(logs), ends.Fn(), r, f, timing);
    if (!started.ok()) return started.err();
    s = *started;
    return base::Error();
  }
  // The tile frames sent so far (relay), as headers.
  std::vector<TileHeader> Tiles() {
    return wire.With([&] {
      std::vector<TileHeader> out;
      for (auto& m : wire.msgs)
        if (m.type.empty()) out.push_back(ParseTile(m.payload));
      return out;
    });
  }

  Factories f;
  Timing timing;
  const char* capturerError = nullptr;
  const char* peerError = nullptr;
  std::shared_ptr<FakeCapturer::Shared> cap = std::make_shared<FakeCapturer::Shared>();
  std::shared_ptr<RecordingInjector::Log> inj = std::make_shared<RecordingInjector::Log>();
  std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
  Wire wire;
  Ends ends;
  std::shared_ptr<LogLines> logs = std::make_shared<LogLines>();
  std::shared_ptr<Session> s;
};

// ---- Relay: batches, refresh, full frames ----

TEST_F(SessionTest, RelaySendsAFullFirstBatchThenNothingWhileTheScreenStays) {
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 2; }));
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 6; }));
  auto tiles = Tiles();
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0].kind, 0x54);
  EXPECT_EQ(tiles[0].flags, 0);
  EXPECT_EQ(tiles[0].x, 0);
  EXPECT_EQ(tiles[1].x, 128);
  EXPECT_EQ(tiles[1].flags, 1);  // the last of the batch
  EXPECT_EQ(tiles[1].frameW, 256);
  EXPECT_TRUE(logs->WaitLine(R"("msg":"first screen tile sent","w":256,"h":128)"));
  EXPECT_EQ(logs->Count("first screen tile sent"), 1);
}

TEST_F(SessionTest, RefreshRequestSendsTheNextFrameInFullInViewMode) {
  ASSERT_FALSE(StartSession(Request("relay", "view")));
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 2; }));
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 4; }));
  EXPECT_EQ(wire.Binaries(), 2u);
  s->Input(R"({"t":"key"})");
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 4; }));
  auto tiles = Tiles();
  EXPECT_EQ(tiles[3].flags, 1);
  EXPECT_EQ(inj->With([&] { return inj->made; }), 0);  // nothing injected, no injector made
}

TEST_F(SessionTest, UnchangedScreenGetsAFullBatchAtTheFullFrameInterval) {
  timing.fullEvery = 300ms;
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 6; }, 5s));  // three full batches
  // Between full batches nothing goes out although frames are captured all the time.
  EXPECT_GT(cap->Count(), 3u * 300 / 20 / 2);
}

TEST_F(SessionTest, OnlyChangedTilesAreSentAndTheLastIsFlagged) {
  cap->script = [](int n) -> base::Result<Frame> {
    Frame fr = Solid(256, 128, 10);
    if (n >= 3) fr.Pix[4 * 200] = 99;  // one pixel of the right tile
    return fr;
  };
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 3; }));
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 8; }));
  auto tiles = Tiles();
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[2].x, 128);
  EXPECT_EQ(tiles[2].flags, 1);
}

TEST_F(SessionTest, WideScreenIsReducedToAtMost1920PixelsAcross) {
  cap->script = [](int) -> base::Result<Frame> { return Solid(3840, 256, 1); };
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(logs->WaitLine(R"("first screen tile sent","w":1920,"h":128)"));
}

TEST_F(SessionTest, FramesArePacedFromTheStartOfEachCapture) {
  timing.frame = 66ms;
  cap->script = [](int n) -> base::Result<Frame> { return Solid(256, 128, static_cast<uint8_t>(n)); };
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 8; }));
  auto at = cap->With([&] { return cap->captures; });
  // Each time is taken as the capture begins, a moment after the loop's own; a
  // preemption in between (a loaded machine, a sanitizer) makes one interval
  // longer and the next shorter by as much, so the intervals get a margin and
  // their sum, which only the first moment shifts, a small one.
  for (size_t i = 1; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1], 50ms) << "capture " << i;
  EXPECT_GE(at.back() - at.front(), (at.size() - 1) * 66ms - 5ms);
}

// ---- Capture failures ----

TEST_F(SessionTest, CapturerThatCannotBeMadeStopsWithTwoReasons) {
  capturerError = "no display";
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(ends.Wait());
  EXPECT_EQ(ends.Reasons(), std::vector<std::string>{"capture unavailable"});
  auto stops = wire.Of("screen_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].payload, R"({"viewer_id":"v1","reason":"screen capture is not available: no display"})");
  EXPECT_TRUE(logs->WaitLine(R"("level":"ERROR","msg":"screen capture unavailable","err":"no display")"));
  EXPECT_TRUE(s->Closed());
}

TEST_F(SessionTest, TenFailedCapturesBeforeAnyTileEndTheSession) {
  cap->script = [](int) -> base::Result<Frame> { return base::NewError("BitBlt failed"); };
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(ends.Wait());
  EXPECT_EQ(ends.Reasons(), std::vector<std::string>{"capture failed"});
  EXPECT_EQ(cap->Count(), 10u);
  auto stops = wire.Of("screen_stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].payload, R"({"viewer_id":"v1","reason":"the client's screen could not be captured: BitBlt failed"})");
  EXPECT_EQ(logs->Count(R"("level":"WARN","msg":"screen capture failed","err":"BitBlt failed")"), 1);
  EXPECT_EQ(cap->With([&] { return cap->closes; }), 1);
}

TEST_F(SessionTest, FailuresAfterTheFirstTileKeepTheSessionAndTilesResume) {
  // Fine at first, then 120 failures (a locked screen), then a new picture.
  cap->script = [](int n) -> base::Result<Frame> {
    if (n < 2) return Solid(256, 128, 10);
    if (n < 122) return base::NewError("locked");
    return Solid(256, 128, 50);
  };
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 4; }, 20s));
  EXPECT_TRUE(ends.Reasons().empty());
  EXPECT_FALSE(s->Closed());
  // Logged at the 1st, 50th and 100th failure in a row.
  EXPECT_EQ(logs->Count("screen capture failed"), 3);
}

// ---- Sink failures and back-pressure ----

TEST_F(SessionTest, FailedSendEndsTheLoopButNotTheSession) {
  wire.failBinary = true;
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(s->WaitStreamEnded(10s));
  EXPECT_TRUE(logs->WaitLine(R"("msg":"screen send failed","err":"not connected")"));
  EXPECT_FALSE(s->Closed());
  EXPECT_TRUE(ends.Reasons().empty());
  EXPECT_EQ(cap->Count(), 1u);
}

TEST_F(SessionTest, NoTileFollowsTheEndOfAClosedSession) {
  cap->script = [](int n) -> base::Result<Frame> { return Solid(1920, 1080, static_cast<uint8_t>(n)); };
  timing.frame = 1ms;
  ASSERT_FALSE(StartSession(Request("relay")));
  ASSERT_TRUE(wire.WaitFor([&] { return wire.msgs.size() >= 50; }));
  s->Close("stopped by technician");
  size_t at_close = wire.With([&] { return wire.msgs.size(); });
  ASSERT_TRUE(s->WaitStreamEnded(10s));
  EXPECT_EQ(wire.With([&] { return wire.msgs.size(); }), at_close);
}

// ---- Input ----

TEST_F(SessionTest, ViewModeInjectsNothingControlModeInjects) {
  ASSERT_FALSE(StartSession(Request("relay", "view")));
  s->Input(R"({"t":"m","x":0.5,"y":0.5})");
  EXPECT_EQ(inj->With([&] { return inj->made; }), 0);
  EXPECT_EQ(s->Mode(), "view");
  s->SetMode("control");
  s->Input(R"({"t":"m","x":1.5,"y":-0.2})");
  s->Input(R"({"t":"k","c":"KeyA","d":true})");
  s->Input(R"({"t":"b","b":3,"d":true})");  // no such button
  s->Input("not json");
  EXPECT_EQ(inj->WaitCalls(2), (std::vector<std::string>{"move 1.00 0.00", "key KeyA 1"}));
  EXPECT_EQ(inj->With([&] { return inj->made; }), 1);  // made once, on the first control event
}

TEST_F(SessionTest, EventsAfterCloseInjectNothingAndTheInjectorIsReleasedOnce) {
  ASSERT_FALSE(StartSession(Request("relay", "control")));
  s->Input(R"({"t":"k","c":"ShiftLeft","d":true})");
  ASSERT_EQ(inj->WaitCalls(1).size(), 1u);
  s->Close("stopped by the client");
  s->Close("connection closed");
  s->Input(R"({"t":"k","c":"KeyA","d":true})");
  std::this_thread::sleep_for(50ms);
  // The input thread may not have looked back after its key when the close came: it
  // then releases once more, which lets go of nothing. Nothing is injected after a close.
  auto calls = inj->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "key ShiftLeft 1");
  for (size_t i = 1; i < calls.size(); i++) EXPECT_EQ(calls[i], "close") << i;
  EXPECT_EQ(ends.Reasons(), std::vector<std::string>{"stopped by the client"});
}

// What the injector has to tell the technician goes out as input_notice, once, after the
// events that brought it.
TEST_F(SessionTest, InjectorNoticesGoToTheTechnician) {
  ASSERT_FALSE(StartSession(Request("relay", "control")));
  inj->Notice(std::string(kInputBlockedNotice));
  s->Input(R"({"t":"k","c":"KeyA","d":true})");
  ASSERT_TRUE(wire.WaitType("input_notice"));
  s->Input(R"({"t":"k","c":"KeyA"})");
  ASSERT_EQ(inj->WaitCalls(2).size(), 2u);
  std::this_thread::sleep_for(50ms);
  auto notices = wire.Of("input_notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload,
            R"({"viewer_id":"v1","text":"input blocked: the user's active window runs as administrator"})");
}

// The input thread injects in arrival order; of each run of moves that waited
// behind a slow injection only the newest position is used, and no click, wheel or
// key is lost or moved.
TEST_F(SessionTest, QueuedMovesCollapseClicksAndKeysKeepTheirPlace) {
  ASSERT_FALSE(StartSession(Request("relay", "control")));
  inj->Hold(true);
  s->Input(R"({"t":"m","x":0.01,"y":0.01})");  // taken by the input thread, waits there
  ASSERT_TRUE(inj->WaitFor([&] { return inj->made == 1; }));
  auto moves = [&](int from, int n) {
    for (int i = from; i < from + n; i++)
      s->Input(R"({"t":"m","x":0.)" + std::to_string(10 + i) + R"(,"y":0.5})");
  };
  std::this_thread::sleep_for(20ms);
  moves(0, 500);
  s->Input(R"({"t":"b","b":0,"d":true})");
  moves(500, 300);
  s->Input(R"({"t":"b","b":0})");
  s->Input(R"({"t":"w","dy":120})");
  s->Input(R"({"t":"k","c":"KeyA","d":true})");
  s->Input(R"({"t":"k","c":"KeyA"})");
  moves(800, 3);
  inj->Hold(false);
  auto calls = inj->WaitCalls(8);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(inj->Calls(), (std::vector<std::string>{"move 0.01 0.01", "move 0.51 0.50", "button 0 1",
                                                     "move 0.81 0.50", "button 0 0", "wheel 0 120", "key KeyA 1",
                                                     "key KeyA 0", "move 0.81 0.50"}));
}

// What the input thread takes at once is one burst of the injector (one flush and
// one check for errors there); a burst's error is logged, once for a run of them,
// and the input goes on.
TEST_F(SessionTest, EachTakeIsOneBurstAndItsErrorIsLoggedOnce) {
  ASSERT_FALSE(StartSession(Request("relay", "control")));
  inj->Hold(true);
  inj->FailBursts("X error: BadWindow (invalid Window parameter)");
  s->Input(R"({"t":"m","x":0.5,"y":0.5})");  // taken alone, waits in the injector
  ASSERT_TRUE(inj->WaitFor([&] { return inj->made == 1; }));
  std::this_thread::sleep_for(20ms);
  s->Input(R"({"t":"b","b":0,"d":true})");
  s->Input(R"({"t":"k","c":"KeyA","d":true})");
  s->Input(R"({"t":"k","c":"KeyA"})");
  s->Input(R"({"t":"b","b":0})");
  inj->Hold(false);
  ASSERT_TRUE(inj->WaitFor([&] { return inj->bursts.size() == 2; }));
  EXPECT_EQ(inj->With([&] { return inj->bursts; }), (std::vector<size_t>{1, 4}));
  EXPECT_TRUE(logs->WaitLine(
      R"x("msg":"screen input failed","err":"X error: BadWindow (invalid Window parameter)","bursts":1,"events":1)x"));

  s->Input(R"({"t":"w","dy":120})");
  ASSERT_EQ(inj->WaitCalls(6).back(), "wheel 0 120");
  ASSERT_TRUE(inj->WaitFor([&] { return inj->bursts.size() == 3; }));
  EXPECT_EQ(logs->Count("screen input failed"), 1);
}

// A close drops what still waits for the input thread: nothing is pressed after the
// close released the keys.
TEST_F(SessionTest, CloseDropsQueuedInput) {
  ASSERT_FALSE(StartSession(Request("relay", "control")));
  inj->Hold(true);
  s->Input(R"({"t":"k","c":"ShiftLeft","d":true})");
  ASSERT_TRUE(inj->WaitFor([&] { return inj->made == 1; }));
  std::this_thread::sleep_for(20ms);
  s->Input(R"({"t":"k","c":"KeyA","d":true})");
  s->Close("stopped by technician");
  inj->Hold(false);
  auto calls = inj->WaitCalls(3);
  std::this_thread::sleep_for(50ms);
  // The held key went in after the close's release: it is released once more.
  EXPECT_EQ(inj->Calls(), (std::vector<std::string>{"close", "key ShiftLeft 1", "close"}));
}

// ---- Closing ----

TEST_F(SessionTest, CloseReleasesPeerCapturerAndInjectorThenReportsOnce) {
  ASSERT_FALSE(StartSession(Request("", "control")));
  auto screen = peer->Channel("screen");
  ASSERT_TRUE(screen);
  screen->handlers.OnOpen();
  ASSERT_TRUE(screen->WaitFor([&] { return screen->sent.size() >= 2; }));
  s->Input(R"({"t":"m","x":0.1,"y":0.1})");
  ASSERT_EQ(inj->WaitCalls(1).size(), 1u);
  std::thread a([&] { s->Close("stopped by technician"); });
  std::thread b([&] { s->Close("connection closed"); });
  a.join();
  b.join();
  auto reasons = ends.Reasons();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(peer->Calls().back(), "close");
  EXPECT_EQ(cap->With([&] { return cap->closes; }), 1);
  EXPECT_EQ(inj->Calls().back(), "close");
}

// ---- WebRTC ----

TEST_F(SessionTest, WebRTCStartMakesChannelsAndSendsTheOffer) {
  proto::ScreenStart r = Request("");
  r.RelayOnly = true;
  r.ICEServers = {{{"turn:10.250.0.1:3478?transport=udp"}, "u", "p"}};
  ASSERT_FALSE(StartSession(r));
  EXPECT_TRUE(peer->config.RelayOnly);
  ASSERT_EQ(peer->config.ICEServers.size(), 1u);
  EXPECT_EQ(peer->config.ICEServers[0].Credential, "p");
  ASSERT_EQ(peer->channels.size(), 2u);
  EXPECT_EQ(peer->channels[0]->label, "screen");
  EXPECT_EQ(peer->channels[1]->label, "input");
  EXPECT_EQ(peer->Calls(), (std::vector<std::string>{"offer", "local v=0 fake offer"}));
  auto offers = wire.Of("webrtc_offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].payload, R"({"viewer_id":"v1","sdp":"v=0 fake offer"})");
  // Nothing streams before the viewer opens the screen channel.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cap->Count(), 0u);
}

// Unusable entries of the viewer's list are told once each and the rest is used; a list
// with nothing usable fails the start before a connection is made.
TEST_F(SessionTest, WebRTCStartLeavesOutUnusableICEServers) {
  proto::ScreenStart r = Request("");
  r.ICEServers = {{{"stuns:tls.test", "stun:ok.test"}, "", ""}, {{"turn:relay.test"}, "", ""}};
  ASSERT_FALSE(StartSession(r));
  EXPECT_EQ(logs->Count(R"("level":"WARN","msg":"ICE server left out","err":"STUN over TLS is not supported: )"
                        R"(\"stuns:tls.test\"")"),
            1);
  EXPECT_EQ(logs->Count(R"("msg":"ICE server left out","err":"TURN server \"turn:relay.test\" needs a username)"), 1);
  EXPECT_EQ(logs->Count("ICE server left out"), 2);
  EXPECT_EQ(peer->config.ICEServers.size(), 2u);
}

TEST_F(SessionTest, WebRTCStartFailsWithoutAUsableICEServer) {
  proto::ScreenStart r = Request("");
  r.ICEServers = {{{"turn:relay.test"}, "", ""}};
  bool made = false;
  f.peer = [&](const PeerConfig&, PeerHandlers) -> base::Result<std::shared_ptr<PeerConnection>> {
    made = true;
    return std::shared_ptr<PeerConnection>(peer);
  };
  base::Error err = StartSession(r);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "no usable ICE server: TURN server \"turn:relay.test\" needs a username and a credential");
  EXPECT_FALSE(made);
}

TEST_F(SessionTest, LocalCandidatesFollowTheOfferAsCandidateInitJSON) {
  // A candidate gathered while the offer is being made goes out after it.
  f.peer = [this](const PeerConfig&, PeerHandlers h) -> base::Result<std::shared_ptr<PeerConnection>> {
    peer->handlers = h;
    std::thread([h] {
      CandidateInit c;
      c.Candidate = "candidate:1 1 udp 2122260223 10.250.0.1 40000 typ host";
      c.SdpMid = "application0";
      c.SdpMLineIndex = 0;
      h.OnICECandidate(c);
    }).join();
    return std::shared_ptr<PeerConnection>(peer);
  };
  ASSERT_FALSE(StartSession(Request("")));
  ASSERT_TRUE(wire.WaitType("ice_candidate"));
  auto msgs = wire.With([&] { return wire.msgs; });
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, "webrtc_offer");
  EXPECT_EQ(msgs[1].type, "ice_candidate");
  proto::WebRTCSignal sig;
  ASSERT_FALSE(base::json::Decode(msgs[1].payload, sig));
  EXPECT_EQ(sig.ViewerID, "v1");
  auto back = ParseCandidateInit(sig.Candidate);
  ASSERT_TRUE(back.ok()) << back.err().Text();
  EXPECT_EQ(back->Candidate, "candidate:1 1 udp 2122260223 10.250.0.1 40000 typ host");
  EXPECT_EQ(back->SdpMid, "application0");
  EXPECT_EQ(back->SdpMLineIndex, 0);
  EXPECT_FALSE(back->UsernameFragment);
}

std::string CandidateText(int port) {
  return R"({"candidate":"candidate:1 1 udp 1 10.250.0.2 )" + std::to_string(port) +
         R"( typ host","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})";
}

TEST_F(SessionTest, CandidatesBeforeTheAnswerAreAppliedAfterItInArrivalOrder) {
  ASSERT_FALSE(StartSession(Request("")));
  ASSERT_FALSE(s->AddCandidate(CandidateText(1)));
  ASSERT_FALSE(s->AddCandidate(CandidateText(2)));
  ASSERT_FALSE(s->Answer("v=0 answer"));
  ASSERT_FALSE(s->AddCandidate(CandidateText(3)));
  EXPECT_EQ(peer->Calls(),
            (std::vector<std::string>{"offer", "local v=0 fake offer", "remote v=0 answer",
                                      "candidate candidate:1 1 udp 1 10.250.0.2 1 typ host",
                                      "candidate candidate:1 1 udp 1 10.250.0.2 2 typ host",
                                      "candidate candidate:1 1 udp 1 10.250.0.2 3 typ host"}));
  EXPECT_TRUE(s->AddCandidate("{not json"));
  peer->failRemote = true;
  EXPECT_EQ(s->Answer("v=0 again").Text(), "bad answer");
}

TEST_F(SessionTest, SignalsForARelaySessionAreRefused) {
  ASSERT_FALSE(StartSession(Request("relay")));
  EXPECT_EQ(s->Answer("v=0").Text(), "not a WebRTC session");
  EXPECT_EQ(s->AddCandidate(CandidateText(1)).Text(), "not a WebRTC session");
}

TEST_F(SessionTest, ScreenChannelOpenStartsStreamingAndInputChannelInjects) {
  ASSERT_FALSE(StartSession(Request("", "control")));
  auto screen = peer->Channel("screen");
  auto input = peer->Channel("input");
  ASSERT_TRUE(screen && input);
  screen->handlers.OnOpen();
  ASSERT_TRUE(screen->WaitFor([&] { return screen->sent.size() >= 2; }));
  EXPECT_EQ(ParseTile(screen->sent[1]).flags, 1);
  input->handlers.OnMessage(R"({"t":"b","b":2,"d":true})");
  input->handlers.OnMessage(R"({"t":"b","b":2})");
  EXPECT_EQ(inj->WaitCalls(2), (std::vector<std::string>{"button 2 1", "button 2 0"}));
  EXPECT_EQ(wire.Binaries(), 0u);  // nothing on the session socket
}

TEST_F(SessionTest, NoCaptureWhileTheChannelHoldsMoreThanTheLimit) {
  cap->script = [](int n) -> base::Result<Frame> { return Solid(256, 128, static_cast<uint8_t>(n)); };
  ASSERT_FALSE(StartSession(Request("")));
  auto screen = peer->Channel("screen");
  ASSERT_TRUE(screen);
  screen->buffered = timing.bufferLimit + 1;
  screen->handlers.OnOpen();
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cap->Count(), 1u);
  screen->buffered = timing.bufferLimit;  // exactly at the limit is fine
  EXPECT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 3; }));
}

// A WebRTC viewer acknowledges what it receives; the stream waits a moment
// after its first batch for the first acknowledgement, and goes on at once when
// it comes (or after half a second without one).
TEST_F(SessionTest, WebRTCWaitsBrieflyForTheFirstAcknowledgement) {
  cap->script = [](int n) -> base::Result<Frame> { return Solid(256, 128, static_cast<uint8_t>(n)); };
  ASSERT_FALSE(StartSession(Request("")));
  auto screen = peer->Channel("screen");
  ASSERT_TRUE(screen);
  screen->handlers.OnOpen();
  ASSERT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(cap->Count(), 1u);
  // From here on the viewer acknowledges what has come, as the console does.
  std::atomic<bool> over{false};
  std::thread viewer([&] {
    while (!over) {
      s->Input(R"({"t":"ack","n":)" + std::to_string(screen->With([&] {
                 size_t n = 0;
                 for (auto& m : screen->sent) n += m.size();
                 return n;
               })) + "}");
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(cap->WaitFor([&] { return cap->captures.size() >= 4; }, 2s));
  over = true;
  viewer.join();
}

TEST_F(SessionTest, FailedOrClosedConnectionClosesTheSession) {
  for (std::string state : {"failed", "closed"}) {
    SCOPED_TRACE(state);
    peer = std::make_shared<FakePeer>();
    ends.With([&] {
      ends.reasons.clear();
      return 0;
    });
    ASSERT_FALSE(StartSession(Request("")));
    peer->handlers.OnStateChange("connecting");
    peer->handlers.OnStateChange(state);
    ASSERT_TRUE(ends.Wait());
    EXPECT_EQ(ends.Reasons(), std::vector<std::string>{"connection " + state});
    EXPECT_TRUE(logs->WaitLine(R"("msg":"screen connection","state":")" + state + "\""));
    s.reset();
  }
}

TEST_F(SessionTest, StartFailuresReturnTheErrorAndReportNoEnd) {
  peerError = "webrtc is not available in this build";
  EXPECT_EQ(StartSession(Request("")).Text(), "webrtc is not available in this build");
  peerError = nullptr;

  peer->failOffer = true;
  EXPECT_EQ(StartSession(Request("")).Text(), "no offer");
  EXPECT_EQ(peer->Calls().back(), "close");

  peer = std::make_shared<FakePeer>();
  wire.failText = true;
  EXPECT_EQ(StartSession(Request("")).Text(), "not connected");
  EXPECT_EQ(peer->Calls().back(), "close");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(ends.Reasons().empty());
}

}  // namespace
}  // namespace zelk::screen
