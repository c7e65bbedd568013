// Screen sharing over a shaped uplink, measured: the agent (real X11 capturer
// on a private 1280x800 Xvfb) in one network namespace, the provider (the
// protocol test server) and the viewer (headless Chromium) in another, joined
// by a veth pair whose two directions `tc tbf` shapes to 2, 4 and 20 Mbit/s.
// The relay goes through a userspace relay that adds 20 ms each way (the
// kernel has no netem); WebRTC's UDP goes straight over the shaped pair, to
// Chromium (which acknowledges what it receives) and to an aiortc viewer
// (which does not: a viewer without the extension, served by what the agent's
// WebRTC stack holds alone).
//
// A log scrolls over most of the screen and a probe square in a corner of its
// own changes colour every 500 ms. Lag: from a change (painted and synced) to
// the first tile that shows the new colour where the viewer receives it. Also
// batches a second, the quality of the scrolling tiles, and the time until
// every tile is back at quality 70 after the scrolling stops.
//
// Run as root (it makes namespaces and qdiscs); it prints one table at the end.
// Arguments, each optional: the rates in Mbit/s ("2,4"), then the transports
// ("relay,webrtc,aiortc"); all of them by default.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "approving_ui.h"
#include "client/browser_driver.h"
#include "client/client.h"
#include "client/jpeg_decode.h"
#include "client/remote_ops.h"
#include "proto/signing.h"
#include "provider/server.h"
#include "base/base64.h"
#include "screen/peer_connection_aiortc.h"
#include "screen/tiles_test_util.h"
#include "screen/xvfb.h"
#include "testutil/delay_link.h"
#include "testutil/netns/netns.h"

// Last: Xlib defines macros (Bool, Status, None) that clash with names above.
#include <X11/Xlib.h>

namespace {

using namespace zelk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 800;
constexpr int kLogW = 1152, kLogH = 768;                 // the scrolling log: 9 x 6 tiles
constexpr int kProbeTileX = 1152, kProbeTileY = 640;     // the probe's tile, of its own
constexpr int kProbeX = 1180, kProbeY = 660, kProbeSize = 64;
constexpr int kProbeCX = kProbeX + kProbeSize / 2, kProbeCY = kProbeY + kProbeSize / 2;
const unsigned long kPalette[] = {0xe02020, 0x20c020, 0x2040e0, 0xe0e020, 0x20e0e0, 0xe020e0};
constexpr int kColours = 6;

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The palette entry nearest an RGB value.
int Nearest(int r, int g, int b) {
  int best = 0;
  long bestD = -1;
  for (int i = 0; i < kColours; i++) {
    long pr = (kPalette[i] >> 16) & 0xff, pg = (kPalette[i] >> 8) & 0xff, pb = kPalette[i] & 0xff;
    long d = (pr - r) * (pr - r) + (pg - g) * (pg - g) + (pb - b) * (pb - b);
    if (bestD < 0 || d < bestD) bestD = d, best = i;
  }
  return best;
}

// The log and the probe, painted on the root window.
class LogScreen {
 public:
  LogScreen() {
    thread_ = std::thread([this] { run(); });
  }
  ~LogScreen() {
    over_ = true;
    thread_.join();
  }
  std::atomic<bool> scrolling{true};
  // (wall ms, colour) of each probe change, after the X server has it.
  std::vector<std::pair<double, int>> Changes() {
    std::lock_guard lk(mu_);
    return changes_;
  }

 private:
  void run() {
    Display* d = XOpenDisplay(nullptr);
    Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0xf0f0f0);
    XFillRectangle(d, root, gc, 0, 0, kW, kH);
    unsigned seed = 1;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
    auto lastProbe = Clock::now() - 1s;
    int colour = 0;
    for (unsigned long line = 0; !over_; line++) {
      if (scrolling) {
        // One new line of log text at the bottom, the rest moved up a line.
        XCopyArea(d, root, root, gc, 0, 13, kLogW, kLogH - 13, 0, 0);
        XSetForeground(d, gc, 0x101820);
        XFillRectangle(d, root, gc, 0, kLogH - 13, kLogW, 13);
        char text[200];
        int n = std::snprintf(text, sizeof text, "%08lu 2027-01-05T01:02:03.%03u INFO worker-%02u ", line,
                              rnd() % 1000, rnd() % 64);
        while (n < 180) text[n++] = static_cast<char>("abcdefghijklmnopqrstuvwxyz =:/.0123456789"[rnd() % 41]);
        XSetForeground(d, gc, 0x60e060 + (rnd() % 3) * 0x202000);
        XDrawString(d, root, gc, 4, kLogH - 3, text, n);
      }
      if (Clock::now() - lastProbe >= 500ms) {
        colour = (colour + 1) % kColours;
        XSetForeground(d, gc, kPalette[colour]);
        XFillRectangle(d, root, gc, kProbeX, kProbeY, kProbeSize, kProbeSize);
        XSync(d, False);
        lastProbe = Clock::now();
        std::lock_guard lk(mu_);
        changes_.push_back({WallMs(), colour});
      }
      XSync(d, False);
      std::this_thread::sleep_for(40ms);  // 25 lines a second: a busy log
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
  std::atomic<bool> over_{false};
  std::mutex mu_;
  std::vector<std::pair<double, int>> changes_;
  std::thread thread_;
};

// Runs fn on a new thread inside the network namespace fd names, and waits.
void InNamespace(int fd, const std::function<void()>& fn) {
  std::thread t([&] {
    if (setns(fd, CLONE_NEWNET) != 0) std::perror("setns");
    fn();
  });
  t.join();
}

bool Sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

struct Row {
  std::string transport;
  double mbit = 0;
  double p50 = -1, p95 = -1;
  int samples = 0;
  double batches = 0, kbps = 0;
  int quality = 0;
  double sharpAfter = -1;  // s from the scrolling's end to every tile at 70
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Lags of the probe changes in [from, to] (wall ms) given what the viewer saw:
// (arrival wall ms, colour) of each probe tile in order.
std::vector<double> Lags(const std::vector<std::pair<double, int>>& changes,
                         const std::vector<std::pair<double, int>>& seen, double from, double to) {
  std::vector<double> out;
  for (auto [at, colour] : changes) {
    if (at < from || at > to) continue;
    for (auto [t, c] : seen) {
      if (t >= at && c == colour) {
        out.push_back(t - at);
        break;
      }
    }
  }
  return out;
}

// The comma-separated items of an argument.
std::vector<std::string> Items(const char* arg) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = arg;; p++) {
    if (*p == ',' || *p == 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<double> rates = {4.0, 2.0, 20.0};
  std::vector<std::string> transports = {"relay", "webrtc", "aiortc"};
  if (argc > 1) {
    rates.clear();
    for (const auto& r : Items(argv[1])) rates.push_back(std::atof(r.c_str()));
  }
  if (argc > 2) transports = Items(argv[2]);
  if (std::string why = testutil::EnterTestNetns(); !why.empty()) {
    std::fprintf(stderr, "no network namespace: %s\n", why.c_str());
    return 1;
  }
  // The provider's side: a namespace of its own, with zk1 moved into it.
  int nsB = -1;
  {
    std::thread t([&] {
      if (unshare(CLONE_NEWNET) != 0) return std::perror("unshare");
      nsB = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      Sh("ip link set lo up");
    });
    t.join();
  }
  if (nsB < 0) return 1;
  pid_t holder = 0;
  std::mutex hm;
  std::condition_variable hcv;
  bool done = false;
  // A thread that stays in B while zk1 moves there (ip names a namespace by a task's id).
  std::thread hold([&] {
    setns(nsB, CLONE_NEWNET);
    {
      std::lock_guard lk(hm);
      holder = static_cast<pid_t>(syscall(SYS_gettid));
    }
    hcv.notify_all();
    std::unique_lock lk(hm);
    hcv.wait(lk, [&] { return done; });
  });
  {
    std::unique_lock lk(hm);
    hcv.wait(lk, [&] { return holder != 0; });
  }
  bool ok = Sh("ip link set zk1 netns " + std::to_string(holder));
  {
    std::lock_guard lk(hm);
    done = true;
  }
  hcv.notify_all();
  hold.join();
  if (!ok) return 1;
  ok = Sh("ip link set zk0 up && ip addr replace 10.250.0.1/24 dev zk0 && ip route replace default dev zk0");
  InNamespace(nsB, [&] {
    ok = ok && Sh("ip addr replace 10.250.0.2/24 dev zk1 && ip link set zk1 up && ip route replace default dev zk1");
  });
  if (!ok) return 1;
  std::this_thread::sleep_for(500ms);

  screen::testing::Xvfb x("1280x800x24");
  if (!x.ok()) return std::fprintf(stderr, "Xvfb did not start\n"), 1;

  // The provider and the 20 ms relay in front of it, in B.
  std::unique_ptr<provider::Server> server;
  std::unique_ptr<testutil::DelayLink> delay;
  InNamespace(nsB, [&] {
    auto s = provider::Server::Start();
    if (!s.ok()) return;
    server = std::move(*s);
    testutil::DelayLinkOptions o;
    o.Listen = "10.250.0.2";
    o.Delay = 20ms;
    o.Held = 4 << 20;
    delay = std::make_unique<testutil::DelayLink>(server->Port(), o);
  });
  if (!server || !delay || !delay->ok()) return std::fprintf(stderr, "no server\n"), 1;

  bench::ApprovingUI ui;
  auto c = client::Client::New();
  c->ServerURL = "https://10.250.0.2:" + std::to_string(delay->Port());
  c->Pins = {server->Pin()};
  c->Key = *proto::NewPrivateKey();
  c->Version = "abc1234";
  c->UI = &ui;
  // The session's figures go to standard error, for a look at the rate it measures.
  c->Log = base::Logger(std::make_shared<base::FileLogSink>(stderr, false));
  c->Hostname = "PC1";
  c->Handlers = std::make_shared<client::RemoteOps>();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::jthread runner([&, ctx = ctx] { (void)c->Run(ctx, "123456"); });
  auto conn = server->NextConn(20s);
  if (!conn) return std::fprintf(stderr, "no agent\n"), 1;
  proto::SessionRequest r;
  r.SessionID = conn->SID();
  (void)conn->SendTech(proto::kTypeSessionRequest, r);
  conn->NextOfType(proto::kTypeSessionConsent, 10s);

  // The browser, in B; signals pass both ways through the server.
  std::unique_ptr<client::testing::BrowserDriver> driver;
  std::atomic<bool> over{false};
  if (client::testing::BrowserDriver::Missing().empty()) {
    InNamespace(nsB, [&] {
      driver = std::make_unique<client::testing::BrowserDriver>([&](const client::testing::DriverMsg& m) {
        if (m.Ev != "signal") return;
        proto::WebRTCSignal sig;
        if (!base::json::Decode(m.Payload.text(), sig)) (void)conn->SendTech(m.Type, sig);
      });
    });
    driver->WaitReady();
    (void)driver->Call(R"({"op":"start","viewer":"w0","control":false})");
  } else {
    std::fprintf(stderr, "webrtc skipped: %s\n", client::testing::BrowserDriver::Missing().c_str());
  }
  // Relay tiles and WebRTC signals, read off the server as they come.
  std::mutex mu;
  std::vector<provider::Received> tiles;
  bool collect = false;
  std::shared_ptr<testing::AiortcPeer> aiortc;  // the viewer of an aiortc row
  std::thread reader([&] {
    while (!over) {
      auto m = conn->NextWhere([](const provider::Received&) { return true; }, 200ms);
      if (!m) continue;
      if (m->Binary) {
        std::lock_guard lk(mu);
        if (collect) tiles.push_back(std::move(*m));
      } else if (m->Decoded() &&
                 (m->Env.Type == proto::kTypeWebRTCOffer || m->Env.Type == proto::kTypeICECandidate)) {
        std::shared_ptr<testing::AiortcPeer> peer;
        {
          std::lock_guard lk(mu);
          peer = aiortc;
        }
        proto::WebRTCSignal sig;
        if (peer && !base::json::Decode(m->Env.Payload.text(), sig)) {
          if (m->Env.Type == proto::kTypeWebRTCOffer) peer->Offer(sig.SDP);
          else peer->Candidate(sig.Candidate);
        } else if (driver) {
          driver->Post(R"({"op":"signal","type":")" + m->Env.Type + R"(","payload":)" + m->Env.Payload.text() + "}");
        }
      }
    }
  });

  LogScreen painted;
  std::vector<Row> rows;
  int viewers = 0;
  const std::chrono::seconds kScroll{15}, kSettle{4};
  for (double mbit : rates) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%gmbit", mbit);
    // Each direction shaped; the queue of tbf holds at most about 50 ms.
    std::string tbf = std::string(" root tbf rate ") + rate + " burst 16kb latency 50ms";
    Sh("tc qdisc replace dev zk0" + tbf);
    InNamespace(nsB, [&] { Sh("tc qdisc replace dev zk1" + tbf); });
    for (const std::string& transport : transports) {
      if (transport == "webrtc" && !driver) continue;
      std::shared_ptr<testing::AiortcPeer> peer;
      std::thread answers;  // the aiortc viewer's answer and candidates, to the agent
      if (transport == "aiortc") {
        peer = std::make_shared<testing::AiortcPeer>();
        std::string why;
        testing::AiortcPeer::Options o;
        o.tiles = true;
        InNamespace(nsB, [&] { why = peer->Start(o); });
        if (!why.empty()) {
          std::fprintf(stderr, "aiortc skipped: %s\n", why.c_str());
          continue;
        }
        std::lock_guard lk(mu);
        aiortc = peer;
      }
      Row row;
      row.transport = transport;
      row.mbit = mbit;
      painted.scrolling = true;
      std::string viewer = "v" + std::to_string(++viewers);
      if (transport == "webrtc") {
        // The page records each tile's arrival, the probe's colour once drawn, and every tile's quality.
        (void)driver->Eval(
            "viewer.close(), window.probe = [], window.quality = {}, window.qlog = [], window.batches = [], "
            "window.viewer = new window.ScreenViewer(document.getElementById('screen'), {viewerID: '" + viewer +
            "', sendSignal: (type, payload) => window.zelkOut({ev: 'signal', type, payload}), "
            "onBatch: () => window.batches.push(performance.timeOrigin + performance.now())}), (() => {"
            "  const v = window.viewer, onTile = v.onTile.bind(v), draw = v.draw.bind(v), arrived = [];"
            "  v.onTile = (bytes) => { const b = new Uint8Array(bytes), t = window.parseTile(b);"
            "    if (t) { const q = window.jpegQuality(t.jpeg); window.quality[t.x + ',' + t.y] = q;"
            "      window.qlog.push([performance.timeOrigin + performance.now(), q, t.x, t.y]);"
            "      if (t.x === " + std::to_string(kProbeTileX) + " && t.y === " + std::to_string(kProbeTileY) +
            ") arrived.push(performance.timeOrigin + performance.now()); }"
            "    onTile(bytes); };"
            "  v.draw = (t, img) => { draw(t, img); if (t.x === " + std::to_string(kProbeTileX) + " && t.y === " +
            std::to_string(kProbeTileY) + ") { const d = v.ctx.getImageData(" + std::to_string(kProbeCX) + ", " +
            std::to_string(kProbeCY) + ", 1, 1).data; window.probe.push([arrived.shift(), d[0], d[1], d[2]]); } };"
            "})(), 0");
      }
      {
        std::lock_guard lk(mu);
        tiles.clear();
        collect = transport == "relay";
      }
      if (peer) {
        answers = std::thread([&, peer, viewer] {
          auto a = peer->Wait("answer", 30s);
          if (!a) return;
          proto::WebRTCSignal sig;
          sig.ViewerID = viewer;
          sig.SDP = (*a)["sdp"];
          (void)conn->SendTech(proto::kTypeWebRTCAnswer, sig);
          while (auto c = peer->Wait("candidate", 3s)) {
            proto::WebRTCSignal cs;
            cs.ViewerID = viewer;
            cs.Candidate = (*c)["candidate"];
            (void)conn->SendTech(proto::kTypeICECandidate, cs);
          }
        });
      }
      proto::ScreenStart s;
      s.ViewerID = viewer;
      s.Mode = "view";
      s.Transport = transport == "relay" ? "relay" : "";
      (void)conn->SendTech(proto::kTypeScreenStart, s);
      const double t0 = WallMs();
      std::this_thread::sleep_for(kScroll);
      const double stillAt = WallMs();
      painted.scrolling = false;
      std::this_thread::sleep_for(kSettle);
      const double end = WallMs();
      (void)conn->SendTech(proto::kTypeScreenStop);

      // What the viewer received: (wall ms, probe colour), batches, bytes, qualities per tile.
      std::vector<std::pair<double, int>> seen;
      std::vector<double> batchTimes;
      std::vector<std::tuple<double, int, int, int>> qlog;  // time, quality, x, y
      double bytes = 0;
      const double measureFrom = t0 + 5000;  // the first full frame and the rate's first estimate are past
      if (transport == "relay" || transport == "aiortc") {
        // (arrival wall ms, tile bytes)
        std::vector<std::pair<double, std::string>> got;
        if (transport == "relay") {
          std::vector<provider::Received> raw;
          {
            std::lock_guard lk(mu);
            raw.swap(tiles);
            collect = false;
          }
          const auto nowSteady = Clock::now();
          const double nowWall = WallMs();
          for (auto& m : raw)
            got.push_back({nowWall - std::chrono::duration<double, std::milli>(nowSteady - m.At).count(),
                           std::move(m.Raw)});
        } else {
          for (auto& m : peer->All("tile")) {
            auto bytes = base::Base64Decode(m["b64"]);
            if (bytes.ok()) got.push_back({std::atof(m["at"].c_str()), std::move(*bytes)});
          }
          answers.join();
          {
            std::lock_guard lk(mu);
            aiortc.reset();
          }
          peer->Stop();
        }
        for (const auto& [at, raw] : got) {
          auto h = screen::testutil::ParseHeader(raw);
          if (at >= measureFrom && at <= stillAt) bytes += static_cast<double>(raw.size());
          if (h.flags & 1) batchTimes.push_back(at);
          qlog.push_back({at, screen::testutil::QualityOf(raw), h.x, h.y});
          if (h.x == kProbeTileX && h.y == kProbeTileY) {
            auto img = client::testing::DecodeJPEG(std::string_view(raw).substr(16));
            if (!img) continue;
            size_t off = (static_cast<size_t>(kProbeCY - kProbeTileY) * img->w + (kProbeCX - kProbeTileX)) * 3;
            seen.push_back({at, Nearest(img->rgb[off], img->rgb[off + 1], img->rgb[off + 2])});
          }
        }
      } else {
        auto probe = driver->Eval("JSON.stringify(window.probe)");
        auto ql = driver->Eval("JSON.stringify(window.qlog)");
        auto bt = driver->Eval("JSON.stringify(window.batches)");
        boost::json::error_code ec;
        if (probe.ok()) {
          auto v = boost::json::parse(boost::json::parse(probe->text()).as_string(), ec);
          if (!ec)
            for (auto& e : v.as_array()) {
              auto& a = e.as_array();
              seen.push_back({a[0].to_number<double>(), Nearest(static_cast<int>(a[1].to_number<double>()),
                                                                static_cast<int>(a[2].to_number<double>()),
                                                                static_cast<int>(a[3].to_number<double>()))});
            }
        }
        if (bt.ok()) {
          auto v = boost::json::parse(boost::json::parse(bt->text()).as_string(), ec);
          if (!ec)
            for (auto& e : v.as_array()) batchTimes.push_back(e.to_number<double>());
        }
        if (ql.ok()) {
          auto v = boost::json::parse(boost::json::parse(ql->text()).as_string(), ec);
          if (!ec)
            for (auto& e : v.as_array()) {
              auto& a = e.as_array();
              qlog.push_back({a[0].to_number<double>(), static_cast<int>(a[1].to_number<double>()),
                              static_cast<int>(a[2].to_number<double>()), static_cast<int>(a[3].to_number<double>())});
            }
        }
      }
      // The first seconds, while the first full frame goes and the rate is not known yet: shown, not counted.
      std::printf("%s %g Mbit/s lags in the first 5 s (ms):", transport.c_str(), mbit);
      for (double l : Lags(painted.Changes(), seen, t0, measureFrom)) std::printf(" %.0f", l);
      std::printf("\n");
      auto lags = Lags(painted.Changes(), seen, measureFrom, stillAt - 600);
      row.samples = static_cast<int>(lags.size());
      std::printf("%s %g Mbit/s lags (ms):", transport.c_str(), mbit);
      for (double l : lags) std::printf(" %.0f", l);
      std::printf("\n");
      row.p50 = Percentile(lags, 0.5);
      row.p95 = Percentile(lags, 0.95);
      int nb = 0;
      for (double t : batchTimes) nb += t >= measureFrom && t <= stillAt;
      row.batches = nb / ((stillAt - measureFrom) / 1000);
      std::vector<double> qs;
      for (auto [t, q, tx, ty] : qlog) {
        if (t >= measureFrom && t <= stillAt && tx < kLogW && ty < kLogH) qs.push_back(q);
      }
      row.quality = static_cast<int>(Percentile(qs, 0.5));
      // The bytes received a second (relay: counted at the server; aiortc: by the viewer).
      row.kbps = transport != "webrtc" ? bytes / ((stillAt - measureFrom) / 1000) / 1000 : -1;
      // Still: the first moment after which every tile's latest picture is at 70.
      std::map<std::pair<int, int>, int> last;
      double sharp = -1;
      for (auto [t, q, tx, ty] : qlog) {
        if (t > end) break;
        last[{tx, ty}] = q;
        bool all = last.size() == 70;
        for (auto& [k, lq] : last) all = all && lq >= 68;
        if (t >= stillAt && all && sharp < 0) sharp = (t - stillAt) / 1000;
        if (!all) sharp = -1;
      }
      row.sharpAfter = sharp;
      rows.push_back(row);
      std::printf("%-6s %5.1f Mbit/s: lag p50 %6.0f ms p95 %6.0f ms (%d changes), %.1f batches/s, quality %d, "
                  "%.0f kB/s, all tiles at 70 %.2f s after the scrolling stopped\n",
                  row.transport.c_str(), row.mbit, row.p50, row.p95, row.samples, row.batches, row.quality,
                  row.kbps, row.sharpAfter);
      std::this_thread::sleep_for(1s);
    }
  }
  over = true;
  reader.join();
  driver.reset();
  cancel();
  runner.join();
  c.reset();
  server->Stop();
  delay.reset();

  std::printf("\ntransport  link        lag p50   lag p95   batches/s  quality  sharp again\n");
  for (const auto& r : rows)
    std::printf("%-9s  %4.0f Mbit/s  %5.0f ms  %5.0f ms   %6.1f     %4d    %5.2f s\n", r.transport.c_str(), r.mbit,
                r.p50, r.p95, r.batches, r.quality, r.sharpAfter);
  std::printf("goal: lag p95 <= 250 ms at 4 Mbit/s on both; every tile at 70 within 3 s of the screen standing still\n");
  return 0;
}
