// The Windows build's WebRTC peer connection (zelk-webrtc.dll and its GStreamer, carried by the program)
// against aiortc, under Wine in a network namespace of the test's own (webrtc-wine-netns):
// offer, trickled candidates both ways, the answer, both channels open, binary messages to
// the viewer in order and whole, text messages from it, and a clean close.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "screen/peer_connection.h"
#include "screen/viewer_link.h"

namespace zelk::screen {
namespace {

using namespace std::chrono_literals;
using testing::ViewerLink;
using testing::ViewerMsg;

constexpr auto kTimeout = 60s;  // Wine in a loaded machine: DTLS keys and ICE take their time

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> states;
  std::vector<std::string> inputs;
  std::vector<std::string> candidates;
  bool screenOpen = false;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, kTimeout, pred);
  }
};

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return s;
}

TEST(PeerConnectionWine, DataChannelsWithAiortc) {
  ViewerLink viewer;
  std::string why = viewer.Connect();
  if (!why.empty()) GTEST_SKIP() << why;

  Recorder rec;
  PeerHandlers ph;
  ph.OnICECandidate = [&](const CandidateInit& c) {
    {
      std::lock_guard lk(rec.mu);
      rec.candidates.push_back(c.Candidate);
    }
    ViewerMsg m;
    m.Type = "ice_candidate";
    m.Candidate = CandidateJSON(c);
    viewer.Send(m);
  };
  ph.OnStateChange = [&](const std::string& s) {
    std::lock_guard lk(rec.mu);
    rec.states.push_back(s);
    rec.cv.notify_all();
  };
  auto start = std::chrono::steady_clock::now();
  auto pc = NewPeerConnection(PeerConfig{}, std::move(ph));
  ASSERT_TRUE(pc.ok()) << pc.err().Text();
  auto loaded = std::chrono::steady_clock::now();

  ChannelHandlers sh;
  sh.OnOpen = [&] {
    std::lock_guard lk(rec.mu);
    rec.screenOpen = true;
    rec.cv.notify_all();
  };
  auto screen = (*pc)->CreateDataChannel("screen", std::move(sh));
  ASSERT_TRUE(screen.ok()) << screen.err().Text();
  ChannelHandlers ih;
  ih.OnMessage = [&](std::string_view bytes) {
    std::lock_guard lk(rec.mu);
    rec.inputs.emplace_back(bytes);
    rec.cv.notify_all();
  };
  auto input = (*pc)->CreateDataChannel("input", std::move(ih));
  ASSERT_TRUE(input.ok()) << input.err().Text();

  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer.ok()) << offer.err().Text();
  EXPECT_NE(offer->find("webrtc-datachannel"), std::string::npos) << *offer;
  ASSERT_FALSE((*pc)->SetLocalDescription(*offer));
  auto offered = std::chrono::steady_clock::now();
  ViewerMsg o;
  o.Type = "webrtc_offer";
  o.SDP = *offer;
  viewer.Send(o);

  auto answer = viewer.Next("webrtc_answer", kTimeout);
  ASSERT_TRUE(answer) << "no answer from the viewer";
  ASSERT_FALSE((*pc)->SetRemoteDescription(answer->SDP));

  ASSERT_TRUE(rec.WaitFor([&] { return rec.screenOpen; })) << "the screen channel did not open";
  auto opened = std::chrono::steady_clock::now();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("measured: module and GStreamer loaded in %lld ms, offer ready %lld ms later, "
              "screen channel open %lld ms after the offer\n",
              static_cast<long long>(ms(loaded - start)), static_cast<long long>(ms(offered - loaded)),
              static_cast<long long>(ms(opened - offered)));
  ASSERT_TRUE(viewer.Next("open", kTimeout));
  ASSERT_TRUE(viewer.Next("open", kTimeout));
  {
    // No ICE-TCP (its listeners would bring up the firewall's prompt): every candidate is UDP.
    std::lock_guard lk(rec.mu);
    EXPECT_FALSE(rec.candidates.empty());
    for (const auto& c : rec.candidates) {
      EXPECT_NE(c.find(" UDP "), std::string::npos) << c;
      EXPECT_EQ(c.find("tcptype"), std::string::npos) << c;
    }
  }

  // Binary messages reach the viewer whole and in order, up to the largest the viewer takes
  // (aiortc's max-message-size, 64 KiB; a tile frame is far smaller).
  const std::vector<size_t> sizes = {1, 1000, 65536, 30000, 16};
  for (size_t i = 0; i < sizes.size(); ++i) {
    base::Error err = (*screen)->Send(pattern(sizes[i], static_cast<int>(i)));
    ASSERT_FALSE(err) << err.Text();
  }
  for (size_t n : sizes) {
    auto m = viewer.Next("message", kTimeout);
    ASSERT_TRUE(m) << "message of " << n << " bytes did not arrive";
    EXPECT_EQ(m->Label, "screen");
    EXPECT_EQ(m->Size, static_cast<int64_t>(n));
  }
  auto drained = std::chrono::steady_clock::now() + kTimeout;
  while ((*screen)->BufferedAmount() > 0 && std::chrono::steady_clock::now() < drained) Sleep(10);
  EXPECT_EQ((*screen)->BufferedAmount(), 0u);

  // The viewer's text messages on "input" arrive as sent, in order.
  const std::vector<std::string> events = {R"({"t":"key"})", R"({"t":"mm","x":0.5,"y":0.25})"};
  for (const auto& e : events) viewer.SendText("input", e);
  ASSERT_TRUE(rec.WaitFor([&] { return rec.inputs.size() >= events.size(); }));
  {
    std::lock_guard lk(rec.mu);
    EXPECT_EQ(rec.inputs, events);
    EXPECT_NE(std::find(rec.states.begin(), rec.states.end(), "connected"), rec.states.end());
  }
  if (auto err = viewer.Next("error", 0ms)) ADD_FAILURE() << "viewer: " << err->Error;

  (*pc)->Close();
  (*pc)->Close();  // twice is harmless
  EXPECT_TRUE((*screen)->Send("late")) << "a closed connection refuses to send";
  ViewerMsg c;
  c.Type = "close";
  viewer.Send(c);
}

}  // namespace
}  // namespace zelk::screen
