// Screen sharing over WebRTC end to end: the client in this process (its own
// X server, the protocol test server for signalling) and the viewer module in
// headless Chromium, all inside a network namespace of the test's own. The
// tiles must decode in the browser, the canvas must show what is on the X
// screen, and a click and a key from the page must reach an X window. One run
// goes through a TURN server (coturn) with relay_only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <array>
#include <cmath>
#include <fstream>

#include "client/browser_driver.h"
#include "client/screen_fixture.h"
#include "screen/peer_connection_coturn.h"
#include "testutil/netns/netns.h"

// Last: Xlib defines macros (Bool, Status, None) that clash with names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zelk::client {
namespace {

using namespace zelk::client::testing;

class ScreenBrowserTest : public ScreenFixture {
 protected:
  static void SetUpTestSuite() {
    netnsWhy = testutil::EnterTestNetns();
    // Chromium gathers host candidates only on the interface of the default route; the
    // namespace has none of its own, and this one stays inside it.
    if (netnsWhy.empty()) (void)std::system("ip route add default via 10.250.0.2 dev zk0 2>/dev/null");
  }

  void SetUp() override {
    if (!netnsWhy.empty()) GTEST_SKIP() << "network namespaces are not available: " << netnsWhy;
    if (auto why = BrowserDriver::Missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
  }
  void TearDown() override {
    stopForwarding = true;
    if (forwarder.joinable()) forwarder.join();
    driver.reset();
    ScreenFixture::TearDown();
    if (dpy) XCloseDisplay(dpy);
  }

  // Starts the viewer page and passes signals both ways between it and the agent.
  void StartViewer(bool control, const std::string& ice_servers = "[]") {
    driver = std::make_unique<BrowserDriver>([this](const DriverMsg& m) { fromViewer(m); });
    ASSERT_TRUE(driver->WaitReady()) << "the browser driver did not start";
    auto started = driver->Call(R"({"op":"start","viewer":"v1","control":)" + std::string(control ? "true" : "false") +
                                R"(,"iceServers":)" + ice_servers + "}");
    ASSERT_TRUE(started.ok()) << started.err().Text();
    forwarder = std::thread([this] { toViewer(); });
  }

  void fromViewer(const DriverMsg& m) {
    if (m.Ev == "signal") {
      proto::WebRTCSignal sig;
      if (base::json::Decode(m.Payload.text(), sig)) return;
      {
        std::lock_guard lk(candMu);
        viewerSignals.push_back(m.Type + " " + (sig.Candidate.empty() ? "(sdp)" : sig.Candidate));
      }
      (void)conn->SendTech(m.Type, sig);
    } else if (m.Ev == "input") {
      relayInputs++;
    }
  }
  void toViewer() {
    while (!stopForwarding) {
      auto m = conn->NextWhere(
          [](const provider::Received& r) {
            return r.Decoded() && (r.Env.Type == proto::kTypeWebRTCOffer || r.Env.Type == proto::kTypeICECandidate);
          },
          200ms);
      if (!m) continue;
      if (m->Env.Type == proto::kTypeICECandidate) {
        auto sig = m->Payload<proto::WebRTCSignal>();
        if (sig.ok()) {
          std::lock_guard lk(candMu);
          agentCandidates.push_back(sig->Candidate);
        }
      }
      driver->Post(R"({"op":"signal","type":")" + m->Env.Type + R"(","payload":)" + m->Env.Payload.text() + "}");
    }
  }

  // Waits until the viewer has drawn n batches.
  bool WaitBatches(int n, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = driver->Eval("viewer.drawn().then(() => viewer.stats.batches)");
      if (v.ok() && std::atoi(v->text().c_str()) >= n) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  struct Stats {
    int64_t tiles = 0, batches = 0, bytes = 0, badTiles = 0, frameW = 0, frameH = 0;
    std::string lastError;
    static constexpr auto Fields() {
      namespace json = base::json;
      using R = Stats;
      return std::tuple{json::Field("tiles", &R::tiles),   json::Field("batches", &R::batches),
                        json::Field("bytes", &R::bytes),   json::Field("badTiles", &R::badTiles),
                        json::Field("frameW", &R::frameW), json::Field("frameH", &R::frameH),
                        json::Field("lastError", &R::lastError)};
    }
  };
  Stats ViewerStats() {
    Stats s;
    auto v = driver->Eval("viewer.drawn().then(() => viewer.stats)");
    EXPECT_TRUE(v.ok()) << v.err().Text();
    if (v.ok()) {
      EXPECT_FALSE(base::json::Decode(v->text(), s));
    }
    return s;
  }
  // The canvas's mean colour over a rectangle of screen pixels.
  std::array<double, 3> CanvasMean(int x0, int y0, int w, int h) {
    auto v = driver->Eval("(() => { const d = document.getElementById('screen').getContext('2d').getImageData(" +
                          std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(w) + "," +
                          std::to_string(h) +
                          ").data; let r = 0, g = 0, b = 0; for (let i = 0; i < d.length; i += 4) { r += d[i]; "
                          "g += d[i + 1]; b += d[i + 2]; } const n = d.length / 4; return [r / n, g / n, b / n]; })()");
    std::array<double, 3> out{-1, -1, -1};
    std::vector<double> vals;
    EXPECT_TRUE(v.ok());
    if (v.ok() && !base::json::Decode(v->text(), vals) && vals.size() == 3) out = {vals[0], vals[1], vals[2]};
    return out;
  }
  void Fill(int x0, int y0, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(dpy, gc);
    XSync(dpy, False);
  }

  static inline std::string netnsWhy;
  Display* dpy = nullptr;
  std::unique_ptr<BrowserDriver> driver;
  std::thread forwarder;
  std::atomic<bool> stopForwarding{false};
  std::atomic<int> relayInputs{0};
  std::mutex candMu;
  std::vector<std::string> agentCandidates;
  std::vector<std::string> viewerSignals;
};

TEST_F(ScreenBrowserTest, ViewerSeesTheScreenAndDrivesMouseAndKeyboard) {
  Fill(0, 0, 1920, 1080, 0x000000);
  Fill(128, 256, 128, 128, 0xff0000);
  Fill(1536, 128, 256, 128, 0x0000ff);
  // A window that takes the click and the key.
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1000, 600, 400, 300, 0, 0, 0xffffff);
  XSelectInput(dpy, win, ButtonPressMask | KeyPressMask);
  XMapWindow(dpy, win);
  XSync(dpy, False);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);

  StartClient();
  StartViewer(true);
  StartScreen(Request("v1", "control", ""));
  ASSERT_TRUE(WaitBatches(1)) << "no picture in the browser";
  Stats st = ViewerStats();
  EXPECT_EQ(st.badTiles, 0) << st.lastError;
  EXPECT_EQ(st.frameW, 1920);
  EXPECT_EQ(st.frameH, 1080);
  EXPECT_GE(st.tiles, 135);
  // The monitors go on the session socket over WebRTC too.
  auto shown = conn->NextOfType(proto::kTypeScreenDisplays, 10s);
  ASSERT_TRUE(shown);
  auto displays = shown->Payload<proto::ScreenDisplays>();
  ASSERT_TRUE(displays.ok());
  EXPECT_EQ(displays->ViewerID, "v1");
  ASSERT_EQ(displays->Displays.size(), 1u);
  EXPECT_EQ(displays->Displays[0].Width, 1920);
  EXPECT_EQ(displays->Current, displays->Displays[0].ID);

  // The canvas shows the X screen (JPEG at quality 70: colours within a small margin).
  auto near = [](std::array<double, 3> got, std::array<double, 3> want) {
    for (int i = 0; i < 3; i++)
      if (std::fabs(got[i] - want[i]) > 12) return false;
    return true;
  };
  auto red = CanvasMean(136, 264, 112, 112);
  auto blue = CanvasMean(1544, 136, 240, 112);
  auto white = CanvasMean(1010, 610, 380, 280);
  auto black = CanvasMean(400, 40, 300, 60);
  EXPECT_TRUE(near(red, {255, 0, 0})) << red[0] << " " << red[1] << " " << red[2];
  EXPECT_TRUE(near(blue, {0, 0, 255})) << blue[0] << " " << blue[1] << " " << blue[2];
  EXPECT_TRUE(near(white, {255, 255, 255})) << white[0] << " " << white[1] << " " << white[2];
  EXPECT_TRUE(near(black, {0, 0, 0})) << black[0] << " " << black[1] << " " << black[2];

  // A click on the window as shown in the page (the canvas is at half size there).
  ASSERT_TRUE(driver->Call(R"({"op":"click","x":0.625,"y":0.6944444})").ok());
  XEvent ev;
  bool clicked = false;
  while (screen::testing::nextEvent(dpy, ev, 10s)) {
    if (ev.type == ButtonPress) {
      clicked = true;
      EXPECT_EQ(ev.xbutton.button, 1u);
      EXPECT_NEAR(ev.xbutton.x_root, 1200, 3);  // one page pixel is two screen pixels
      EXPECT_NEAR(ev.xbutton.y_root, 750, 3);
      break;
    }
  }
  EXPECT_TRUE(clicked) << "the click did not reach the X window";
  ASSERT_TRUE(driver->Call(R"({"op":"key","code":"KeyA"})").ok());
  bool typed = false;
  while (screen::testing::nextEvent(dpy, ev, 10s)) {
    if (ev.type == KeyPress) {
      typed = true;
      EXPECT_EQ(ev.xkey.keycode, XKeysymToKeycode(dpy, XK_a));
      break;
    }
  }
  EXPECT_TRUE(typed) << "the key did not reach the X window";
  EXPECT_EQ(relayInputs.load(), 0) << "input went around the input channel";
  // A refresh request from the page gives another full batch.
  int64_t before = ViewerStats().tiles;
  ASSERT_TRUE(driver->Eval("viewer.requestFull()").ok());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ViewerStats().tiles < before + 135 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_GE(ViewerStats().tiles, before + 135);
}

TEST_F(ScreenBrowserTest, RelayOnlyGoesThroughTheTurnServer) {
  zelk::testing::Coturn turn;
  if (auto why = turn.Start(testutil::kNetnsAddrA, "zelk", "t0ps3cret"); !why.empty()) GTEST_SKIP() << why;

  StartClient();
  StartViewer(false);
  proto::ScreenStart r = Request("v1", "view", "");
  r.RelayOnly = true;
  r.ICEServers = {{{turn.URL("udp")}, "zelk", "t0ps3cret"}};
  StartScreen(r);
  if (!WaitBatches(1)) {
    auto state = driver->Eval("viewer.pc ? [viewer.pc.connectionState, viewer.pc.iceConnectionState, "
                              "viewer.stats.lastError] : 'no peer connection'");
    std::string agent;
    for (const auto& l : logs->With([&] { return logs->lines; }))
      if (l.find("screen") != std::string::npos) agent += l;
    std::lock_guard lk(candMu);
    std::string cands;
    for (const auto& c : agentCandidates) cands += c + "\n";
    cands += "viewer:\n";
    for (const auto& c : viewerSignals) cands += c + "\n";
    FAIL() << "no picture through the TURN server; browser: " << (state.ok() ? state->text() : state.err().Text())
           << "\nagent: " << agent << "candidates:\n" << cands;
  }
  EXPECT_EQ(ViewerStats().badTiles, 0);
  std::lock_guard lk(candMu);
  ASSERT_FALSE(agentCandidates.empty());
  for (const auto& c : agentCandidates) EXPECT_NE(c.find("typ relay"), std::string::npos) << c;
}

}  // namespace
}  // namespace zelk::client
