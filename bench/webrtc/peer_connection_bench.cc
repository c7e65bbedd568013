// The GStreamer peer connection against Debian's python3-aiortc as the viewer, inside a network
// namespace of the program's own (run as root):
//   - the first connection of the process (GStreamer's start and the DTLS certificate), then
//     BM_Connect: offer to the "screen" channel's open;
//   - BM_ScreenChannel: 30-60 KB messages on "screen" as the stream loop sends them, holding
//     back while more than 1 MiB is buffered (polled every 10 ms), until the viewer has all;
//   - threads, descriptors and memory after 20 connections made and closed.
// aiortc (pure Python) is the slower end of the channel; BM_ScreenChannelToWebrtcbin measures
// the same against a second webrtcbin in this process, a receiver at C speed.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "gst_answerer.h"
#include "screen/peer_connection_live.h"
#include "testutil/netns/netns.h"

namespace zelk::screen {
namespace {

using testing::AiortcPeer;
using testing::LiveConnection;
using namespace std::chrono_literals;

constexpr uint64_t kHighWater = 1 << 20;  // the stream loop's back-pressure

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

size_t entries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A line of /proc/self/status in kB ("VmRSS", "RssAnon").
long statusKB(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

bool connect(LiveConnection& conn, AiortcPeer& peer) {
  if (conn.Create(PeerConfig{}, &peer) || conn.Offer()) return false;
  return conn.WaitFor([](auto& s) { return s.screenOpen && s.inputOpen; }, 30s);
}

AiortcPeer::Options fast(bool count) {
  AiortcPeer::Options o;
  o.quietMs = 20;
  o.count = count;
  return o;
}

// The stream loop's way of sending: one message at a time, holding back above 1 MiB.
struct Sender {
  std::mt19937 rng{1};
  std::string pool = std::string(60000, '\x5a');
  uint64_t sent = 0, peak = 0;
  bool send(DataChannel& ch, uint64_t bytes) {
    for (uint64_t target = sent + bytes; sent < target;) {
      size_t n = 30000 + rng() % 30001;
      if (ch.Send(std::string_view(pool).substr(0, n))) return false;
      sent += n;
      uint64_t b;
      while ((b = ch.BufferedAmount()) > kHighWater) {
        peak = std::max(peak, b);
        std::this_thread::sleep_for(10ms);
      }
      peak = std::max(peak, b);
    }
    return true;
  }
};

void firstConnection() {
  AiortcPeer peer;
  if (!peer.Start(fast(false)).empty()) return;
  LiveConnection conn;
  auto t0 = std::chrono::steady_clock::now();
  if (!connect(conn, peer)) {
    std::printf("first connection: failed\n");
    return;
  }
  std::printf("first connection of the process (GStreamer start, DTLS certificate): %.0f ms to \"screen\" open "
              "(%.0f ms of it from the offer on)\n",
              ms(std::chrono::steady_clock::now() - t0), static_cast<double>(conn.ConnectTime().count()));
}

void BM_Connect(benchmark::State& state) {
  for (auto _ : state) {
    AiortcPeer peer;
    if (!peer.Start(fast(false)).empty()) {
      state.SkipWithError("aiortc did not start");
      return;
    }
    LiveConnection conn;
    if (!connect(conn, peer)) {
      state.SkipWithError("no connection");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(conn.ConnectTime()).count());
  }
}
BENCHMARK(BM_Connect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScreenChannel(benchmark::State& state) {
  AiortcPeer peer;
  if (!peer.Start(fast(true)).empty()) {
    state.SkipWithError("aiortc did not start");
    return;
  }
  LiveConnection conn;
  if (!connect(conn, peer)) {
    state.SkipWithError("no connection");
    return;
  }
  Sender s;
  const uint64_t perIteration = static_cast<uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    if (!s.send(conn.screen(), perIteration)) {
      state.SkipWithError("send failed");
      return;
    }
    // Until the viewer has every byte.
    for (;;) {
      peer.Line({{"t", "stats"}});
      auto st = peer.Wait("stats", 10s);
      if (!st || std::stoull(st->at("bytes")) >= s.sent) break;
      std::this_thread::sleep_for(5ms);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(s.sent));
  state.counters["peak_buffered_KiB"] = static_cast<double>(s.peak) / 1024;
}
BENCHMARK(BM_ScreenChannel)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScreenChannelToWebrtcbin(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  bool remoteSet = false, open = false;
  std::vector<std::pair<unsigned, std::string>> fromAgent, fromViewer;
  std::shared_ptr<PeerConnection> pc;
  bench::GstAnswerer viewer([&](unsigned mline, const std::string& c) {
    std::lock_guard lk(mu);
    if (!pc || !remoteSet) {
      fromViewer.emplace_back(mline, c);
      return;
    }
    CandidateInit init;
    init.Candidate = c;
    init.SdpMLineIndex = mline;
    (void)pc->AddICECandidate(init);
  });
  bool answered = false;
  PeerHandlers h;
  h.OnICECandidate = [&](const CandidateInit& c) {
    std::lock_guard lk(mu);
    if (answered) {
      viewer.AddCandidate(static_cast<unsigned>(*c.SdpMLineIndex), c.Candidate);
    } else {
      fromAgent.emplace_back(static_cast<unsigned>(*c.SdpMLineIndex), c.Candidate);
    }
  };
  auto made = NewPeerConnection(PeerConfig{}, std::move(h));
  if (!made.ok()) {
    state.SkipWithError(made.err().Text().c_str());
    return;
  }
  ChannelHandlers sh;
  sh.OnOpen = [&] {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  };
  auto screen = (*made)->CreateDataChannel("screen", std::move(sh));
  auto offer = (*made)->CreateOffer();
  if (!screen.ok() || !offer.ok() || (*made)->SetLocalDescription(*offer)) {
    state.SkipWithError("offer failed");
    return;
  }
  std::string answer = viewer.Answer(*offer);
  {
    std::lock_guard lk(mu);
    answered = true;
    for (auto& [m, c] : fromAgent) viewer.AddCandidate(m, c);
  }
  if (answer.empty() || (*made)->SetRemoteDescription(answer)) {
    state.SkipWithError("answer failed");
    return;
  }
  {
    std::lock_guard lk(mu);
    pc = *made;
    remoteSet = true;
    for (auto& [m, c] : fromViewer) {
      CandidateInit init;
      init.Candidate = c;
      init.SdpMLineIndex = m;
      (void)pc->AddICECandidate(init);
    }
  }
  {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, 30s, [&] { return open; })) {
      state.SkipWithError("the channel did not open");
      return;
    }
  }
  Sender s;
  const uint64_t perIteration = static_cast<uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    if (!s.send(**screen, perIteration)) {
      state.SkipWithError("send failed");
      break;
    }
    while (viewer.bytes < s.sent) std::this_thread::sleep_for(1ms);
  }
  state.SetBytesProcessed(static_cast<int64_t>(s.sent));
  state.counters["peak_buffered_KiB"] = static_cast<double>(s.peak) / 1024;
  {
    std::lock_guard lk(mu);
    pc.reset();
  }
  (*made)->Close();
}
BENCHMARK(BM_ScreenChannelToWebrtcbin)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void afterCycles() {
  auto cycle = [] {
    LiveConnection conn;
    if (conn.Create(PeerConfig{}, nullptr) || conn.Offer()) return false;
    bool ok = conn.WaitFor([](auto& s) { return s.candidates.size() >= 2; }, 30s);
    conn.Close();
    return ok;
  };
  cycle();
  std::this_thread::sleep_for(3s);
  size_t threads = entries("/proc/self/task"), fds = entries("/proc/self/fd");
  long rss = statusKB("VmRSS"), anon = statusKB("RssAnon");
  int ok = 0;
  for (int i = 0; i < 20; i++) ok += cycle();
  std::this_thread::sleep_for(3s);  // the last ones are taken down on their own threads
  std::printf("20 connections made (offer, candidates) and closed (%d ok): threads %zu -> %zu, descriptors %zu -> %zu, "
              "RSS %ld -> %ld kB, anonymous %ld -> %ld kB\n",
              ok, threads, entries("/proc/self/task"), fds, entries("/proc/self/fd"), rss, statusKB("VmRSS"), anon,
              statusKB("RssAnon"));
}

}  // namespace
}  // namespace zelk::screen

int main(int argc, char** argv) {
  std::string why = zelk::testutil::EnterTestNetns();
  if (!why.empty()) {
    std::fprintf(stderr, "webrtc_bench: network namespaces are not available: %s\n", why.c_str());
    return 1;
  }
  long before = zelk::screen::statusKB("RssAnon");
  zelk::screen::firstConnection();
  std::printf("anonymous memory before GStreamer %ld kB, after the first connection %ld kB\n", before,
              zelk::screen::statusKB("RssAnon"));
  gst_init(nullptr, nullptr);  // for the benchmark's own webrtcbin (the module started it already)
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  zelk::screen::afterCycles();
  benchmark::Shutdown();
  return 0;
}
