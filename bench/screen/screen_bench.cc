// Screen sharing end to end, measured: a session client with the real capturer
// on a private 1920x1080 Xvfb, the protocol test server as the provider, and
// for WebRTC the viewer module in headless Chromium. Everything runs inside a
// network namespace of the program's own (WebRTC never leaves it); without one
// the WebRTC benchmarks are skipped.
//
//   relay/first_batch      "screen_start" to the last tile of the first full batch at the server
//   relay/idle_cpu         the process's CPU while sharing an unchanged screen (share of one core)
//   relay/changing_fps     full batches a second while the whole screen changes all the time
//   relay/input_flood      an "exec" answer behind 27,000 "screen_input" moves, against one alone
//   webrtc/first_batch     "screen_start" to the first full batch drawn on the browser's canvas
//   webrtc/throughput      tile bytes a second through the "screen" channel, screen of noise
//   webrtc/input_latency   a pointer move sent by the page to its X event (median of 100)
//   webrtc/memory          private memory: idle, during a session, after 20 start/stop cycles
//
// Each prints its figure and its goal on a line of its own at the end. The machine is
// shared: run it more than once before believing a single figure.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "approving_ui.h"
#include "client/browser_driver.h"
#include "client/client.h"
#include "client/remote_ops.h"
#include "proto/signing.h"
#include "provider/server.h"
#include "screen/xvfb.h"
#include "testutil/netns/netns.h"

// Last: Xlib defines macros (Bool, Status, None) that clash with names above.
#include <X11/Xlib.h>

namespace {

using namespace zelk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> summary;
void Report(const char* fmt, double value, const char* goal) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, value);
  summary.push_back(std::string(buf) + " (goal " + goal + ")");
}

// A consented session client and its server connection.
struct Rig {
  std::unique_ptr<provider::Server> server;
  bench::ApprovingUI ui;
  std::shared_ptr<client::Client> c;
  std::shared_ptr<provider::AgentConn> conn;
  std::function<void()> cancel;
  std::jthread runner;
  int viewers = 0;

  Rig() {
    auto s = provider::Server::Start();
    if (!s.ok()) return;
    server = std::move(*s);
    c = client::Client::New();
    c->ServerURL = server->URL();
    c->Pins = {server->Pin()};
    c->Key = *proto::NewPrivateKey();
    c->Version = "abc1234";
    c->UI = &ui;
    c->Log = base::Logger(std::make_shared<base::FileLogSink>(std::fopen("/dev/null", "w"), true));
    c->Hostname = "PC1";
    c->Handlers = std::make_shared<client::RemoteOps>();
    auto [ctx, cancel_run] = base::WithCancel(base::Background());
    cancel = cancel_run;
    runner = std::jthread([this, ctx] { (void)c->Run(ctx, "123456"); });
    conn = server->NextConn(20s);
    proto::SessionRequest r;
    r.SessionID = conn->SID();
    (void)conn->SendTech(proto::kTypeSessionRequest, r);
    conn->NextOfType(proto::kTypeSessionConsent, 10s);
  }
  ~Rig() {
    if (cancel) cancel();
    if (runner.joinable()) runner.join();
    c.reset();
    if (server) server->Stop();
    std::this_thread::sleep_for(500ms);  // the stream loops let go of the X server
  }
  std::string Start(const std::string& transport) {
    std::string viewer = "v" + std::to_string(++viewers);
    proto::ScreenStart s;
    s.ViewerID = viewer;
    s.Mode = "control";
    s.Transport = transport;
    (void)conn->SendTech(proto::kTypeScreenStart, s);
    return viewer;
  }
  void Stop() { (void)conn->SendTech(proto::kTypeScreenStop); }
  // Binary messages up to the next flagged tile; false when none came in time.
  bool NextBatch(std::chrono::milliseconds timeout, size_t* tiles = nullptr, size_t* bytes = nullptr) {
    auto deadline = Clock::now() + timeout;
    size_t n = 0, b = 0;
    while (Clock::now() < deadline) {
      auto m = conn->NextWhere([](const provider::Received& r) { return r.Binary; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!m) return false;
      n++;
      b += m->Raw.size();
      if (m->Raw.size() > 1 && (m->Raw[1] & 1)) {
        if (tiles) *tiles = n;
        if (bytes) *bytes = b;
        return true;
      }
    }
    return false;
  }
  // Forgets what the server received so far.
  void Drain() {
    while (conn->NextWhere([](const provider::Received&) { return true; }, 0ms)) {
    }
  }
};

// Paints the whole screen in a new colour (or new noise) every period, on a thread of its own.
class Painter {
 public:
  Painter(std::chrono::milliseconds period, bool noise) {
    thread_ = std::thread([this, period, noise] {
      Display* d = XOpenDisplay(nullptr);
      Window root = DefaultRootWindow(d);
      GC gc = XCreateGC(d, root, 0, nullptr);
      // Noise: one random picture twice the screen's height, shown from a moving row.
      std::vector<uint32_t> pix;
      XImage* img = nullptr;
      if (noise) {
        std::mt19937 rng(7);
        pix.resize(1920 * 2160);
        for (auto& p : pix) p = rng() & 0xffffff;
        img = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, reinterpret_cast<char*>(pix.data()), 1920,
                           2160, 32, 0);
      }
      for (unsigned long i = 1; !over_; i++) {
        if (img) {
          XPutImage(d, root, gc, img, 0, static_cast<int>((i * 37) % 1080), 0, 0, 1920, 1080);
        } else {
          XSetForeground(d, gc, (i * 0x3f1d27) & 0xffffff);
          XFillRectangle(d, root, gc, 0, 0, 1920, 1080);
        }
        XSync(d, False);
        std::this_thread::sleep_for(period);
      }
      if (img) {
        img->data = nullptr;  // ours
        XDestroyImage(img);
      }
      XFreeGC(d, gc);
      XCloseDisplay(d);
    });
  }
  ~Painter() {
    over_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> over_{false};
  std::thread thread_;
};

void Fill(unsigned long rgb) {
  Display* d = XOpenDisplay(nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, DefaultRootWindow(d), gc, 0, 0, 1920, 1080);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}

double CPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Private memory of this process (anonymous and file pages only it maps), in bytes.
double PrivateBytes() {
  std::ifstream f("/proc/self/smaps_rollup");
  std::string line;
  double kb = 0;
  while (std::getline(f, line)) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      std::istringstream in(line.substr(line.find(':') + 1));
      double v = 0;
      in >> v;
      kb += v;
    }
  }
  return kb * 1024;
}

// ---- Relay ----

void RelayFirstBatch(benchmark::State& state) {
  Fill(0x204060);
  Rig rig;
  std::vector<double> times;
  for (auto _ : state) {
    rig.Drain();
    auto t0 = Clock::now();
    rig.Start("relay");
    size_t tiles = 0;
    if (!rig.NextBatch(10s, &tiles) || tiles != 135) {
      state.SkipWithError("no full first batch");
      return;
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    times.push_back(s);
    rig.Stop();
    std::this_thread::sleep_for(200ms);
  }
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2];
  state.counters["median_s"] = median;
  Report("relay first full batch after screen_start: median %.3f s", median, "<= 1 s");
}

void RelayIdleCPU(benchmark::State& state) {
  Fill(0x406020);
  Rig rig;
  rig.Start("relay");
  rig.NextBatch(10s);
  std::this_thread::sleep_for(1s);
  for (auto _ : state) {
    double c0 = CPUSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    double share = (CPUSeconds() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_share"] = share;
    Report("relay, unchanged 1920x1080 screen: %.1f%% of one core", share * 100, "<= 10%");
  }
}

void RelayChangingFPS(benchmark::State& state) {
  Rig rig;
  Painter painter(10ms, false);
  rig.Start("relay");
  rig.NextBatch(10s);
  for (auto _ : state) {
    int full = 0;
    auto t0 = Clock::now();
    while (Clock::now() - t0 < 10s) {
      size_t tiles = 0;
      if (!rig.NextBatch(5s, &tiles)) break;
      full += tiles == 135;
    }
    double fps = full / std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["full_frames_per_s"] = fps;
    Report("relay, screen changing completely: %.1f full frames/s", fps, ">= 10");
  }
}

// An "exec" sent right behind a flood of relay pointer moves (27,000, sent back to back as
// a technician's viewer could in a few seconds), and the same "exec" alone: the difference
// is how long the flood holds up the technician's other requests.
void RelayInputFlood(benchmark::State& state) {
  Rig rig;
  rig.Start("relay");
  rig.NextBatch(10s);
  int seq = 0;
  auto execAnswer = [&] {
    proto::Exec e;
    e.StreamID = "s" + std::to_string(++seq);
    e.Cmd = "true";
    auto t0 = Clock::now();
    (void)rig.conn->SendTech(proto::kTypeExec, e);
    rig.conn->NextWhere(
        [&](const provider::Received& r) {
          return r.Env.Type == proto::kTypeExecExit && r.Env.Payload.text().find(e.StreamID) != std::string::npos;
        },
        30s);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    std::vector<double> alone, flooded;
    for (int round = 0; round < 5; round++) {
      alone.push_back(execAnswer());
      for (int i = 0; i < 27000; i++) {
        proto::ScreenInput in;
        in.ViewerID = "v1";
        in.Event = *base::json::RawJSON::Parse("{\"t\":\"m\",\"x\":" + std::to_string((i % 1000) / 1000.0) +
                                               ",\"y\":0.5}");
        (void)rig.conn->SendTech(proto::kTypeScreenInput, in);
      }
      flooded.push_back(execAnswer());
      rig.Drain();
    }
    std::sort(alone.begin(), alone.end());
    std::sort(flooded.begin(), flooded.end());
    double delay = flooded[2] - alone[2];
    state.counters["exec_alone_ms"] = alone[2];
    state.counters["exec_behind_flood_ms"] = flooded[2];
    Report("relay, exec answer behind 27,000 moves: %.1f ms later than alone (median of 5)", delay, "<= 100");
  }
}

// ---- WebRTC ----

// The rig with the viewer page and the signals passed both ways.
struct WebRTCRig : Rig {
  std::unique_ptr<client::testing::BrowserDriver> driver;
  std::atomic<bool> over{false};
  std::thread forwarder;

  WebRTCRig() {
    driver = std::make_unique<client::testing::BrowserDriver>([this](const client::testing::DriverMsg& m) {
      if (m.Ev != "signal") return;
      proto::WebRTCSignal sig;
      if (!base::json::Decode(m.Payload.text(), sig)) (void)conn->SendTech(m.Type, sig);
    });
    driver->WaitReady();
    (void)driver->Call(R"({"op":"start","viewer":"v1","control":true})");
    forwarder = std::thread([this] {
      while (!over) {
        auto m = conn->NextWhere(
            [](const provider::Received& r) {
              return r.Decoded() &&
                     (r.Env.Type == proto::kTypeWebRTCOffer || r.Env.Type == proto::kTypeICECandidate);
            },
            200ms);
        if (m)
          driver->Post(R"({"op":"signal","type":")" + m->Env.Type + R"(","payload":)" + m->Env.Payload.text() + "}");
      }
    });
  }
  ~WebRTCRig() {
    over = true;
    forwarder.join();
    driver.reset();
  }
  double EvalNumber(const std::string& js) {
    auto v = driver->Eval(js);
    return v.ok() ? std::atof(v->text().c_str()) : -1;
  }
  // A new viewer for each session: the page answers whichever offer comes.
  void Restart(const std::string& viewer) {
    (void)driver->Eval("viewer.close(), window.batchTimes = [], window.viewer = new window.ScreenViewer("
                       "document.getElementById('screen'), {viewerID: '" +
                       viewer +
                       "', sendSignal: (type, payload) => window.zelkOut({ev: 'signal', type, payload}), "
                       "onBatch: () => window.batchTimes.push(performance.timeOrigin + performance.now())}), "
                       "viewer.setControl(true), 0");
  }
  // Waits for the page's first drawn batch; its wall-clock time in ms, or -1.
  double FirstBatchAt(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      double t = EvalNumber("window.batchTimes.length ? window.batchTimes[0] : -1");
      if (t > 0) return t;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
};

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool haveNetns = false;

void WebRTCFirstBatch(benchmark::State& state) {
  if (!haveNetns) return state.SkipWithError("no network namespace");
  Fill(0x602040);
  WebRTCRig rig;
  std::vector<double> times;
  for (auto _ : state) {
    std::string viewer = "v" + std::to_string(rig.viewers + 1);
    rig.Restart(viewer);
    double t0 = WallMs();
    rig.Start("");
    double at = rig.FirstBatchAt(20s);
    if (at < 0) return state.SkipWithError("no batch in the browser");
    double s = (at - t0) / 1000;
    state.SetIterationTime(s);
    times.push_back(s);
    rig.Stop();
    std::this_thread::sleep_for(300ms);
  }
  std::sort(times.begin(), times.end());
  state.counters["median_s"] = times[times.size() / 2];
  Report("webrtc first full batch drawn in the browser: median %.3f s", times[times.size() / 2], "<= 1.5 s");
}

// Chromium's own data channel between two connections in the same page, with the
// screen channel's message size and back-pressure, receiving without drawing: what
// the browser itself moves on this machine, for the ratio in the same run.
const char* kBrowserToItself = R"((async (size) => {
  const a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
  const ch = a.createDataChannel("screen", { ordered: true });
  let got = 0;
  b.ondatachannel = (e) => { e.channel.binaryType = "arraybuffer"; e.channel.onmessage = (m) => { got += m.data.byteLength; }; };
  await a.setLocalDescription(); await b.setRemoteDescription(a.localDescription);
  await b.setLocalDescription(); await a.setRemoteDescription(b.localDescription);
  await new Promise((r) => { ch.onopen = r; });
  const msg = new Uint8Array(size).map(() => Math.random() * 256);
  ch.bufferedAmountLowThreshold = 1 << 20;
  const t0 = performance.now();
  while (performance.now() - t0 < 8000) {
    while (ch.bufferedAmount <= 1 << 20) ch.send(msg);
    await new Promise((r) => { ch.onbufferedamountlow = r; });
  }
  const rate = got / ((performance.now() - t0) / 1000);
  a.close(); b.close();
  return rate;
}))";

void WebRTCThroughput(benchmark::State& state) {
  if (!haveNetns) return state.SkipWithError("no network namespace");
  WebRTCRig rig;
  // A new picture of noise more often than the loop captures (every 66 ms), no more:
  // painting faster only loads the X server on the same two cores.
  Painter painter(40ms, true);
  rig.Restart("v1");
  rig.Start("");
  rig.FirstBatchAt(20s);
  auto measure = [&] {
    double b0 = rig.EvalNumber("viewer.stats.bytes");
    auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    double b1 = rig.EvalNumber("viewer.stats.bytes");
    return (b1 - b0) / std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    double drawn = measure();
    double tiles = rig.EvalNumber("viewer.stats.tiles"), bytes = rig.EvalNumber("viewer.stats.bytes");
    // The same stream into a page that only counts the bytes.
    (void)rig.EvalNumber(
        "viewer.onTile = function (d) { this.stats.bytes += d.byteLength; this.ack((new Uint8Array(d)[1] & 1) === 1); }, 0");
    double counted = measure();
    rig.Stop();
    std::this_thread::sleep_for(1s);
    double itself = rig.EvalNumber(std::string(kBrowserToItself) + "(" +
                                   std::to_string(static_cast<int>(tiles > 0 ? bytes / tiles : 8000)) + ")");
    state.counters["bytes_per_s"] = drawn;
    state.counters["counted_bytes_per_s"] = counted;
    state.counters["browser_to_itself_bytes_per_s"] = itself;
    Report("webrtc \"screen\" channel, screen of noise, drawn by the page: %.1f MB/s of tile frames", drawn / 1e6,
           ">= 15 MB/s");
    Report("webrtc \"screen\" channel, screen of noise, counted by the page: %.1f MB/s", counted / 1e6,
           "none; the page's decoding taken out");
    Report("the same browser's data channel to itself in the same page: %.1f MB/s", itself / 1e6,
           "none; what the browser moves on this machine");
    Report("agent to browser / browser to itself: %.2f", itself > 0 ? counted / itself : -1, "none; 1 = the browser's own pace");
  }
}

void WebRTCInputLatency(benchmark::State& state) {
  if (!haveNetns) return state.SkipWithError("no network namespace");
  Fill(0x000000);
  WebRTCRig rig;
  rig.Restart("v1");
  rig.Start("");
  rig.FirstBatchAt(20s);
  Display* d = XOpenDisplay(nullptr);
  XSelectInput(d, DefaultRootWindow(d), PointerMotionMask);
  XSync(d, False);
  for (auto _ : state) {
    std::vector<double> lat;
    for (int i = 0; i < 100; i++) {
      double x = 0.1 + 0.008 * i;
      // The page notes the time and sends the move on the input channel.
      double sent = rig.EvalNumber("(() => { const t = performance.timeOrigin + performance.now(); viewer.send({t: 'm', x: " +
                                   std::to_string(x) + ", y: 0.5}); return t; })()");
      XEvent ev;
      double got = -1;
      while (zelk::screen::testing::nextEvent(d, ev, 2s)) {
        if (ev.type == MotionNotify && std::abs(ev.xmotion.x_root - static_cast<int>(x * 1920)) <= 1) {
          got = WallMs();
          break;
        }
      }
      if (got > 0 && sent > 0) lat.push_back(got - sent);
    }
    std::sort(lat.begin(), lat.end());
    double median = lat.empty() ? -1 : lat[lat.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["samples"] = static_cast<double>(lat.size());
    Report("webrtc input, browser to XTest: median %.1f ms of 100", median, "<= 20 ms");
  }
  XCloseDisplay(d);
}

void WebRTCMemory(benchmark::State& state) {
  if (!haveNetns) return state.SkipWithError("no network namespace");
  Fill(0x405060);
  WebRTCRig rig;
  auto cycle = [&](double* during) {
    std::string viewer = "v" + std::to_string(rig.viewers + 1);
    rig.Restart(viewer);
    rig.Start("");
    rig.FirstBatchAt(20s);
    std::this_thread::sleep_for(1s);
    if (during) *during = std::max(*during, PrivateBytes());
    rig.Stop();
    std::this_thread::sleep_for(1s);
  };
  for (auto _ : state) {
    double idle = PrivateBytes();
    double peak = 0;
    cycle(&peak);  // loads GStreamer
    double after_first = PrivateBytes();
    for (int i = 1; i < 20; i++) cycle(&peak);
    double after = PrivateBytes();
    // What of it is freed memory that the allocator keeps for later, not memory still in use.
    malloc_trim(0);
    double trimmed = PrivateBytes();
    state.counters["after_20_trimmed_MB"] = trimmed / 1e6;
    state.counters["idle_MB"] = idle / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["after_first_MB"] = after_first / 1e6;
    state.counters["after_20_MB"] = after / 1e6;
    Report("webrtc memory: private %.1f MB at most during a 1080p session", peak / 1e6, "< 100 MB");
    Report("webrtc memory: %.1f MB more private memory after 20 start/stop cycles than after the first",
           (after - after_first) / 1e6, "within 10 MB");
    Report("webrtc memory: %.1f MB of that is freed memory the allocator keeps (malloc_trim gives it back)",
           (after - trimmed) / 1e6, "informational");
    Report("webrtc memory: %.1f MB more than idle before the first session (GStreamer stays loaded)",
           (after - idle) / 1e6, "informational");
  }
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_ARENA_MAX, 2);  // as the agent's own main does, so memory is measured as it runs
  // The namespace before any thread: everything started later shares it.
  std::string why = testutil::EnterTestNetns();
  haveNetns = why.empty();
  // Chromium gathers host candidates only on the interface of the default route.
  if (haveNetns) (void)std::system("ip route add default via 10.250.0.2 dev zk0 2>/dev/null");
  if (!haveNetns) std::fprintf(stderr, "webrtc benchmarks skipped: %s\n", why.c_str());
  if (haveNetns && !client::testing::BrowserDriver::Missing().empty()) {
    std::fprintf(stderr, "webrtc benchmarks skipped: %s\n", client::testing::BrowserDriver::Missing().c_str());
    haveNetns = false;
  }
  screen::testing::Xvfb x("1920x1080x24");
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  benchmark::RegisterBenchmark("relay/first_batch", RelayFirstBatch)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("relay/idle_cpu", RelayIdleCPU)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("relay/changing_fps", RelayChangingFPS)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("relay/input_flood", RelayInputFlood)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("webrtc/first_batch", WebRTCFirstBatch)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("webrtc/throughput", WebRTCThroughput)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("webrtc/input_latency", WebRTCInputLatency)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("webrtc/memory", WebRTCMemory)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  for (const auto& s : summary) std::printf("%s\n", s.c_str());
  return 0;
}
