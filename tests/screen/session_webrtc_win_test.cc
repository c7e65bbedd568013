// A screen session over WebRTC as a Windows user's agent runs it: the real GDI capturer, the
// real SendInput injector and zelk-webrtc.dll, against an aiortc viewer (webrtc_viewer.py),
// under Wine in a network namespace of the test's own (webrtc-wine-netns). The offer, the
// candidates both ways and the answer go through the session's own signalling; the first
// batch of tiles is whole and every tile decodes (PIL, in the viewer) to its header's size;
// input events on the "input" channel reach SendInput as the expected INPUT records and move
// the pointer. GStreamer is loaded only by the session, not before.
//
// Prints one "measured:" line: from Start to the first tile, split into its steps.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "proto/messages.h"
#include "screen/capturer.h"
#include "screen/injector_win.h"
#include "screen/peer_connection.h"
#include "screen/session.h"
#include "screen/session_fakes.h"
#include "screen/viewer_link.h"
#include "screen/webrtc_loader.h"

namespace zelk::screen {
namespace {

using namespace std::chrono_literals;
using zelk::testing::ViewerLink;
using zelk::testing::ViewerMsg;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 60s;  // Wine on a loaded machine: DTLS keys and ICE take their time

bool loaded(const wchar_t* dll) { return ::GetModuleHandleW(dll) != nullptr; }

// When each step of the start happened (zero: not yet).
struct Steps : screen::testing::Waitable {
  Clock::time_point start, moduleLoaded, peerMade, offerBegun, offerMade, offerSent, streamBegun, firstTile,
      batchSent;
  int tilesSent = 0;
  void Mark(Clock::time_point Steps::*step) {
    Update([&] {
      if (this->*step == Clock::time_point{}) this->*step = Clock::now();
    });
  }
};

// The "screen" channel as the session gets it, noting when the first batch went out.
class timedChannel : public DataChannel {
 public:
  timedChannel(std::shared_ptr<DataChannel> ch, Steps* steps) : ch_(std::move(ch)), steps_(steps) {}
  uint64_t BufferedAmount() override { return ch_->BufferedAmount(); }
  base::Error Send(std::string_view bytes) override {
    base::Error err = ch_->Send(bytes);
    if (!err) {
      steps_->Mark(&Steps::firstTile);
      if (bytes.size() > 1 && (bytes[1] & 1)) steps_->Mark(&Steps::batchSent);
    }
    return err;
  }

 private:
  std::shared_ptr<DataChannel> ch_;
  Steps* steps_;
};

// The module's peer connection, with the offer (where the DTLS key is made) timed.
class timedPeer : public PeerConnection {
 public:
  timedPeer(std::shared_ptr<PeerConnection> pc, Steps* steps) : pc_(std::move(pc)), steps_(steps) {}
  base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label,
                                                               ChannelHandlers handlers) override {
    auto ch = pc_->CreateDataChannel(label, std::move(handlers));
    if (!ch.ok() || label != "screen") return ch;
    return std::shared_ptr<DataChannel>(std::make_shared<timedChannel>(*ch, steps_));
  }
  base::Result<std::string> CreateOffer() override {
    steps_->Mark(&Steps::offerBegun);
    auto offer = pc_->CreateOffer();
    steps_->Mark(&Steps::offerMade);
    return offer;
  }
  base::Error SetLocalDescription(const std::string& sdp) override { return pc_->SetLocalDescription(sdp); }
  base::Error SetRemoteDescription(const std::string& sdp) override { return pc_->SetRemoteDescription(sdp); }
  base::Error AddICECandidate(const CandidateInit& c) override { return pc_->AddICECandidate(c); }
  void Close() override { pc_->Close(); }

 private:
  std::shared_ptr<PeerConnection> pc_;
  Steps* steps_;
};

// What reached SendInput, each record as text ("mouse dx dy data flags", "key scan flags").
struct SentInput : screen::testing::Waitable {
  std::vector<std::string> records;
  void Add(const INPUT& in) {
    char buf[96];
    if (in.type == INPUT_MOUSE) {
      std::snprintf(buf, sizeof buf, "mouse %ld %ld %ld 0x%04lx", static_cast<long>(in.mi.dx),
                    static_cast<long>(in.mi.dy), static_cast<long>(static_cast<LONG>(in.mi.mouseData)),
                    static_cast<unsigned long>(in.mi.dwFlags));
    } else {
      std::snprintf(buf, sizeof buf, "key vk%u 0x%02x 0x%04lx", in.ki.wVk, in.ki.wScan,
                    static_cast<unsigned long>(in.ki.dwFlags));
    }
    Update([&] { records.emplace_back(buf); });
  }
  std::vector<std::string> Take() {
    return With([&] { return std::exchange(records, {}); });
  }
};

std::string describe(const ViewerMsg& t) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "tile %lldx%lld at %lld,%lld of %lldx%lld, jpeg %lldx%lld%s",
                static_cast<long long>(t.W), static_cast<long long>(t.H), static_cast<long long>(t.X),
                static_cast<long long>(t.Y), static_cast<long long>(t.FW), static_cast<long long>(t.FH),
                static_cast<long long>(t.JW), static_cast<long long>(t.JH), t.Last ? ", last" : "");
  return buf + (t.Error.empty() ? "" : " (" + t.Error + ")");
}

TEST(SessionWebRTCWine, SharesTheScreenWithAiortcAndTakesItsInput) {
  ASSERT_FALSE(loaded(L"zelk-webrtc.dll")) << "the WebRTC module is loaded before any session";
  ASSERT_FALSE(loaded(L"libgstreamer-1.0-0.dll")) << "GStreamer is loaded before any session";

  ViewerLink viewer;
  std::string why = viewer.Connect();
  if (!why.empty()) GTEST_SKIP() << why;

  Steps steps;
  SentInput sent;
  Factories f;
  f.capturer = [&]() -> base::Result<std::unique_ptr<Capturer>> {
    steps.Mark(&Steps::streamBegun);
    return NewCapturer();
  };
  f.injector = [&]() -> base::Result<std::unique_ptr<Injector>> {
    dpiAware();  // as NewInjector does, so the move lands on the captured pixel
    return newWinInjector(
        [&](const INPUT& in) {
          sent.Add(in);
          sendInput(in);
        },
        systemTarget());
  };
  f.peer = [&](const PeerConfig& cfg, PeerHandlers h) -> base::Result<std::shared_ptr<PeerConnection>> {
    // Loaded here only to time it apart; NewPeerConnection would load it itself.
    auto api = loadWebRTCModule();
    steps.Mark(&Steps::moduleLoaded);
    if (!api.ok()) return api.err();
    auto pc = NewPeerConnection(cfg, std::move(h));
    steps.Mark(&Steps::peerMade);
    if (!pc.ok()) return pc.err();
    return std::shared_ptr<PeerConnection>(std::make_shared<timedPeer>(*pc, &steps));
  };

  // The session's signalling goes to the viewer as the server would pass it on.
  const std::string viewerID = "tech-7";
  screen::testing::Wire wire;
  Send send = [&](std::string_view type, base::json::RawJSON payload) -> base::Error {
    (void)wire.SendFn()(type, payload);
    if (type != proto::kTypeWebRTCOffer && type != proto::kTypeICECandidate) return {};
    proto::WebRTCSignal sig;
    if (base::Error err = base::json::Decode(payload, sig)) return err;
    EXPECT_EQ(sig.ViewerID, viewerID);
    ViewerMsg m;
    m.Type = std::string(type);
    m.SDP = sig.SDP;
    m.Candidate = sig.Candidate;
    m.Trickle = true;
    if (type == proto::kTypeWebRTCOffer) steps.Mark(&Steps::offerSent);
    viewer.Send(m);
    return {};
  };
  SendBinary sendBinary = [](std::string_view) { return base::NewError("not a relay session"); };
  screen::testing::Ends ends;
  auto logs = std::make_shared<screen::testing::LogLines>();

  proto::ScreenStart req;
  req.ViewerID = viewerID;
  req.Mode = "control";
  req.TechName = "Ada";
  steps.Mark(&Steps::start);
  auto started = Start(send, sendBinary, base::Logger(logs).With({{"viewer", viewerID}}), ends.Fn(), req, f);
  ASSERT_TRUE(started.ok()) << started.err().Text();
  std::shared_ptr<Session> s = *started;
  EXPECT_TRUE(loaded(L"zelk-webrtc.dll"));
  EXPECT_TRUE(loaded(L"libgstreamer-1.0-0.dll"));

  // The viewer trickles its candidates ahead of its answer: they wait for it in the session.
  int viewerCandidates = 0;
  for (;;) {
    auto m = viewer.Next("", kTimeout);
    ASSERT_TRUE(m) << "no answer from the viewer";
    if (m->Type == "error") FAIL() << "viewer: " << m->Error;
    if (m->Type == "ice_candidate") {
      EXPECT_FALSE(s->AddCandidate(m->Candidate));
      viewerCandidates++;
    } else if (m->Type == "webrtc_answer") {
      EXPECT_EQ(m->SDP.find("a=candidate:"), std::string::npos) << "the answer's candidates came apart";
      ASSERT_FALSE(s->Answer(m->SDP));
      break;
    }
  }
  EXPECT_GT(viewerCandidates, 0);

  // The first batch: the whole frame, every tile a JPEG of its header's size, the last flagged.
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  std::vector<ViewerMsg> batch;
  for (;;) {
    auto t = viewer.Next("tile", kTimeout);
    ASSERT_TRUE(t) << "the first batch ended after " << batch.size() << " tiles";
    batch.push_back(*t);
    if (t->Last) break;
  }
  int64_t area = 0;
  for (const auto& t : batch) {
    SCOPED_TRACE(describe(t));
    EXPECT_EQ(t.Label, "screen");
    EXPECT_TRUE(t.Error.empty());
    EXPECT_EQ(t.FW, screenW);  // at most 1920 wide here: not reduced
    EXPECT_EQ(t.FH, screenH);
    EXPECT_GT(t.W, 0);
    EXPECT_GT(t.H, 0);
    EXPECT_EQ(t.JW, t.W);
    EXPECT_EQ(t.JH, t.H);
    EXPECT_LE(t.X + t.W, t.FW);
    EXPECT_LE(t.Y + t.H, t.FH);
    area += t.W * t.H;
  }
  EXPECT_EQ(area, static_cast<int64_t>(screenW) * screenH) << "the first batch covers the screen once";
  EXPECT_EQ(std::count_if(batch.begin(), batch.end(), [](const ViewerMsg& t) { return t.Last; }), 1);
  ASSERT_TRUE(logs->WaitLine("\"msg\":\"first screen tile sent\""));
  EXPECT_EQ(logs->Count("\"viewer\":\"" + viewerID + "\",\"w\":" + std::to_string(screenW) +
                        ",\"h\":" + std::to_string(screenH)),
            1);

  // Input from the viewer: the records SendInput got, in order, and the pointer where it was sent.
  const std::vector<std::string> events = {
      R"({"t":"m","x":0.25,"y":0.75})", R"({"t":"w","dx":0,"dy":240})", R"({"t":"k","c":"ArrowLeft","d":true})",
      R"({"t":"k","c":"ArrowLeft"})",   R"({"t":"b","b":7,"d":true})",  R"({"t":"k","c":"ShiftLeft","d":true})",
  };
  const std::vector<std::string> want = {
      "mouse 16383 49151 0 0x8001", "mouse 0 0 -240 0x0800", "key vk0 0x4b 0x0009", "key vk0 0x4b 0x000b",
      "key vk0 0x2a 0x0008",
  };
  for (const auto& e : events) viewer.SendText("input", e);
  ASSERT_TRUE(sent.WaitFor([&] { return sent.records.size() >= want.size(); }, kTimeout))
      << "input events did not reach SendInput";
  Sleep(200);  // nothing more is on its way
  EXPECT_EQ(sent.Take(), want);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_NEAR(p.x, 0.25 * screenW, 1.5);
  EXPECT_NEAR(p.y, 0.75 * screenH, 1.5);

  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
  };
  steps.With([&] {
    std::printf("measured: Start to the first tile sent %lld ms: module and GStreamer loaded %lld ms, "
                "peer connection %lld ms, channels %lld ms, offer with its DTLS key %lld ms, local "
                "description and offer sent %lld ms, signalling+ICE+DTLS+SCTP until the screen channel "
                "opened %lld ms, first tile %lld ms later; whole first batch (%zu tiles) %lld ms after "
                "the channel opened\n",
                ms(steps.start, steps.firstTile), ms(steps.start, steps.moduleLoaded),
                ms(steps.moduleLoaded, steps.peerMade), ms(steps.peerMade, steps.offerBegun),
                ms(steps.offerBegun, steps.offerMade), ms(steps.offerMade, steps.offerSent),
                ms(steps.offerSent, steps.streamBegun), ms(steps.streamBegun, steps.firstTile), batch.size(),
                ms(steps.streamBegun, steps.batchSent));
    return 0;
  });

  // The end: reported once, and the key the viewer left held is let go.
  s->Close("stopped by technician");
  s->Close("connection closed");
  EXPECT_TRUE(s->WaitStreamEnded(kTimeout));
  EXPECT_EQ(ends.Reasons(), std::vector<std::string>{"stopped by technician"});
  EXPECT_EQ(sent.Take(), std::vector<std::string>{"key vk0 0x2a 0x000a"});
  EXPECT_TRUE(wire.Of(std::string(proto::kTypeScreenStop)).empty()) << "the end report is the client's";
  if (auto err = viewer.Next("error", 0ms)) ADD_FAILURE() << "viewer: " << err->Error;
  ViewerMsg c;
  c.Type = "close";
  viewer.Send(c);
}

}  // namespace
}  // namespace zelk::screen
