// The GStreamer backend against a real viewer stack (Debian's python3-aiortc) and a real TURN
// server (coturn), each test inside a network namespace of its own.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "screen/peer_connection_coturn.h"
#include "screen/peer_connection_live.h"
#include "screen/webrtc_loader.h"
#include "testutil/netns/netns.h"

namespace zelk::screen {
namespace {

using testing::AiortcPeer;
using testing::Coturn;
using testing::LiveConnection;
using namespace std::chrono_literals;

std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

#define START_PEER(peer, opts)                                   \
  do {                                                           \
    std::string why_ = (peer).Start(opts);                       \
    ASSERT_EQ(why_, "") << "aiortc peer";                        \
  } while (0)

// Connects conn to peer (both channels open on both sides); fails the test when it does not.
#define CONNECT(conn, peer, cfg)                                                               \
  do {                                                                                         \
    ASSERT_FALSE((conn).Create(cfg, &(peer)));                                                 \
    ASSERT_FALSE((conn).Offer());                                                              \
    ASSERT_TRUE((conn).WaitFor([](auto& s) { return s.screenOpen && s.inputOpen; }))          \
        << "states: " << ::testing::PrintToString((conn).Snapshot().states)                   \
        << ", candidates: " << (conn).Snapshot().candidates.size();                           \
    for (const char* label_ : {"screen", "input"})                                             \
      ASSERT_TRUE((peer).Wait("open", 10s, [&](auto& m) { return m.at("label") == label_; })) \
          << "the viewer did not see \"" << label_ << "\" open";                              \
  } while (0)

TEST(PeerConnectionLive, ConnectsAndCarriesMessagesBothWays) {
  ZELK_REQUIRE_NETNS();
  AiortcPeer peer;
  AiortcPeer::Options o;
  o.echo = true;
  START_PEER(peer, o);
  LiveConnection conn;
  CONNECT(conn, peer, PeerConfig{});
  EXPECT_FALSE(conn.AnswerError());
  // No ICE-TCP: its listening sockets on every interface bring up a firewall prompt on
  // Windows. Every candidate of ours is UDP.
  for (const auto& c : conn.Snapshot().candidates) {
    EXPECT_NE(c.Candidate.find(" UDP "), std::string::npos) << c.Candidate;
    EXPECT_EQ(c.Candidate.find("tcptype"), std::string::npos) << c.Candidate;
  }
  std::printf("connect time (offer to \"screen\" open): %lld ms\n", static_cast<long long>(conn.ConnectTime().count()));

  // Both channels as the viewer sees them: ordered, reliable, negotiated in-band.
  auto opens = peer.All("open");
  ASSERT_EQ(opens.size(), 2u);
  for (const auto& open : opens) {
    EXPECT_TRUE(open.at("label") == "screen" || open.at("label") == "input") << open.at("label");
    EXPECT_EQ(open.at("ordered"), "true");
    EXPECT_EQ(open.at("negotiated"), "false");
    EXPECT_EQ(open.at("max_retransmits"), "null");
    EXPECT_EQ(open.at("max_packet_life_time"), "null");
  }
  auto states = conn.Snapshot().states;
  ASSERT_TRUE(has(states, "connected"));
  EXPECT_TRUE(has(states, "connecting"));

  // Binary messages agent -> viewer ("screen") come back viewer -> agent ("input") byte for byte.
  std::vector<std::string> sent;
  for (size_t n : {1, 100, 1200, 16384, 30000, 60000, 65535}) sent.push_back(randomBytes(n, static_cast<uint32_t>(n)));
  for (const auto& m : sent) ASSERT_FALSE(conn.screen().Send(m));
  ASSERT_TRUE(conn.WaitFor([&](auto& s) { return s.input.size() >= sent.size(); }));
  EXPECT_EQ(conn.Snapshot().input, sent);
  // The viewer received each as binary.
  auto recv = peer.All("recv");
  ASSERT_EQ(recv.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_EQ(recv[i].at("label"), "screen");
    EXPECT_EQ(recv[i].at("text"), "false");
    EXPECT_EQ(recv[i].at("size"), std::to_string(sent[i].size()));
  }

  // The viewer's text and binary messages reach the "input" handler as sent.
  peer.SendText("input", R"({"t":"key","code":"KeyA","down":true})");
  peer.SendBinary("input", std::string("\x00\xff\x10", 3));
  ASSERT_TRUE(conn.WaitFor([&](auto& s) { return s.input.size() >= sent.size() + 2; }));
  auto in = conn.Snapshot().input;
  EXPECT_EQ(in[sent.size()], R"({"t":"key","code":"KeyA","down":true})");
  EXPECT_EQ(in[sent.size() + 1], std::string("\x00\xff\x10", 3));

  // Our candidates were taken by aiortc, and its trickled ones by us.
  EXPECT_TRUE(peer.All("error").empty()) << peer.All("error")[0].at("text");
  EXPECT_FALSE(conn.Snapshot().candidates.empty());
}


TEST(PeerConnectionLive, BufferedAmountRisesAndFalls) {
  ZELK_REQUIRE_NETNS();
  AiortcPeer peer;
  AiortcPeer::Options o;
  o.count = true;
  START_PEER(peer, o);
  LiveConnection conn;
  CONNECT(conn, peer, PeerConfig{});
  EXPECT_EQ(conn.screen().BufferedAmount(), 0u);
  const std::string msg = randomBytes(50000, 7);
  uint64_t peak = 0;
  for (int i = 0; i < 40; i++) {
    ASSERT_FALSE(conn.screen().Send(msg));
    peak = std::max(peak, conn.screen().BufferedAmount());
  }
  EXPECT_GT(peak, 200000u);  // queued faster than it goes out
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (conn.screen().BufferedAmount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(conn.screen().BufferedAmount(), 0u);
  // Everything arrives (the SCTP stack below may still hold some when the count reaches 0).
  std::string got;
  for (int i = 0; i < 100 && got != "2000000"; i++) {
    peer.Line({{"t", "stats"}});
    auto stats = peer.Wait("stats", 10s);
    ASSERT_TRUE(stats);
    got = stats->at("bytes");
    if (got != "2000000") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(got, "2000000");
}

// The viewer closing its end is "closed" (webrtcbin itself stays "connected": the backend
// watches the DTLS transport); a viewer that vanishes is "failed" once the ICE keepalives go
// unanswered (about a minute).
TEST(PeerConnectionLive, ViewerClosingIsClosed) {
  ZELK_REQUIRE_NETNS();
  AiortcPeer peer;
  START_PEER(peer, AiortcPeer::Options{});
  LiveConnection conn;
  CONNECT(conn, peer, PeerConfig{});
  peer.Line({{"t", "close"}});
  EXPECT_TRUE(conn.WaitFor([](auto& s) { return has(s.states, "closed"); }, 20s))
      << ::testing::PrintToString(conn.Snapshot().states);
  EXPECT_EQ(conn.Snapshot().states.back(), "closed");
  for (int i = 0; i < 5; i++) (void)conn.screen().Send("after the viewer left");  // refused or lost, not a crash
}

TEST(PeerConnectionLive, ViewerVanishingIsFailed) {
  ZELK_REQUIRE_NETNS();
  AiortcPeer peer;
  START_PEER(peer, AiortcPeer::Options{});
  LiveConnection conn;
  CONNECT(conn, peer, PeerConfig{});
  peer.Kill();
  EXPECT_TRUE(conn.WaitFor([](auto& s) { return has(s.states, "failed"); }, 120s))
      << ::testing::PrintToString(conn.Snapshot().states);
}

// Relay only, through a local coturn, over UDP and TCP to the server: every candidate is a
// relayed one on the server's address. The user name and credential have characters that must be
// escaped on the way to the stack; a wrong credential yields no candidate at all.
TEST(PeerConnectionLive, RelayOnlyThroughTURN) {
  ZELK_REQUIRE_NETNS();
  const std::string user = "viewer@zelk", password = "p@ss:w/rd%+#?1";  // coturn takes no space
  Coturn turn;
  std::string why = turn.Start(testutil::kNetnsAddrA, user, password);
  ASSERT_EQ(why, "");
  for (const std::string transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    AiortcPeer peer;
    AiortcPeer::Options o;
    o.echo = true;
    START_PEER(peer, o);
    PeerConfig cfg;
    cfg.ICEServers = {{{turn.URL(transport)}, user, password}};
    cfg.RelayOnly = true;
    LiveConnection conn;
    CONNECT(conn, peer, cfg);
    auto cands = conn.Snapshot().candidates;
    ASSERT_FALSE(cands.empty());
    for (const auto& c : cands) {
      EXPECT_NE(c.Candidate.find(" typ relay"), std::string::npos) << c.Candidate;
      EXPECT_NE(c.Candidate.find(std::string(" ") + testutil::kNetnsAddrA + " "), std::string::npos) << c.Candidate;
    }
    const std::string msg = randomBytes(40000, 3);
    ASSERT_FALSE(conn.screen().Send(msg));
    ASSERT_TRUE(conn.WaitFor([](auto& s) { return !s.input.empty(); }))
        << "viewer received " << peer.All("recv").size();
    EXPECT_EQ(conn.Snapshot().input[0], msg);
  }

  PeerConfig wrong;
  wrong.ICEServers = {{{turn.URL("udp")}, user, password + "x"}};
  wrong.RelayOnly = true;
  LiveConnection conn;
  ASSERT_FALSE(conn.Create(wrong, nullptr));
  ASSERT_FALSE(conn.Offer());
  EXPECT_FALSE(conn.WaitFor([](auto& s) { return !s.candidates.empty(); }, 4s));
}

// Close is final and quick: twice is harmless, no handler runs after it returned (while the
// stack still reports candidates and the viewer's keep arriving), and every later call fails.
TEST(PeerConnectionLive, CloseIsFinal) {
  ZELK_REQUIRE_NETNS();
  LiveConnection conn;
  ASSERT_FALSE(conn.Create(PeerConfig{}, nullptr));
  ASSERT_FALSE(conn.Offer());
  ASSERT_TRUE(conn.WaitFor([](auto& s) { return !s.candidates.empty(); }));

  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  std::thread adder([&] {
    for (int port = 40000; !stop; port++) {
      CandidateInit c;
      c.Candidate = "candidate:9 1 UDP 2015363327 10.250.0.2 " + std::to_string(port) + " typ host";
      c.SdpMid = "application0";
      if (!conn.pc().AddICECandidate(c)) added++;
    }
  });
  std::this_thread::sleep_for(100ms);
  auto t0 = std::chrono::steady_clock::now();
  conn.Close();
  auto took = std::chrono::steady_clock::now() - t0;
  conn.Close();
  stop = true;
  adder.join();
  EXPECT_GT(added.load(), 0);
  EXPECT_LT(took, 100ms);  // nothing waits for the stack

  CandidateInit c;
  c.Candidate = "candidate:9 1 UDP 2015363327 10.250.0.2 9 typ host";
  c.SdpMLineIndex = 0;
  EXPECT_EQ(conn.pc().AddICECandidate(c).Text(), "peer connection is closed");
  EXPECT_EQ(conn.pc().SetRemoteDescription("v=0\r\n").Text(), "peer connection is closed");
  EXPECT_EQ(conn.pc().CreateOffer().err().Text(), "peer connection is closed");
  EXPECT_EQ(conn.pc().CreateDataChannel("late", {}).err().Text(), "peer connection is closed");
  EXPECT_EQ(conn.screen().Send("x").Text(), "peer connection is closed");
  EXPECT_EQ(conn.screen().BufferedAmount(), 0u);
  std::this_thread::sleep_for(1s);  // what the stack still reports goes nowhere
  EXPECT_EQ(conn.Snapshot().afterClose, 0);
}

// A handler may close the connection, and may drop the last reference to it.
TEST(PeerConnectionLive, ClosedFromItsOwnHandler) {
  ZELK_REQUIRE_NETNS();
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<PeerConnection> pc;
  int calls = 0;
  bool released = false;
  PeerHandlers h;
  h.OnICECandidate = [&](const CandidateInit&) {
    std::shared_ptr<PeerConnection> mine;
    {
      std::lock_guard lk(mu);
      calls++;
      mine.swap(pc);
    }
    if (mine) {
      mine->Close();
      mine.reset();  // the last reference: the connection is released on its own thread
      std::lock_guard lk(mu);
      released = true;
      cv.notify_all();
    }
  };
  auto made = NewPeerConnection(PeerConfig{}, std::move(h));
  ASSERT_TRUE(made.ok()) << made.err().Text();
  std::shared_ptr<PeerConnection> p = *made;
  ASSERT_TRUE(p->CreateDataChannel("screen", {}).ok());
  auto offer = p->CreateOffer();
  ASSERT_TRUE(offer.ok());
  {
    std::lock_guard lk(mu);
    pc = p;
  }
  ASSERT_FALSE(p->SetLocalDescription(*offer));
  p.reset();
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return released; }));
  lk.unlock();
  std::this_thread::sleep_for(500ms);
  lk.lock();
  EXPECT_EQ(calls, 1);
}

// Refusals of the stack and of the backend come back as errors.
TEST(PeerConnectionLive, RefusesBadSignals) {
  ZELK_REQUIRE_NETNS();
  LiveConnection conn;
  ASSERT_FALSE(conn.Create(PeerConfig{}, nullptr));
  EXPECT_EQ(conn.screen().Send("early").Text(), "data channel is not open");
  ASSERT_FALSE(conn.Offer());
  EXPECT_EQ(conn.screen().Send("early").Text(), "data channel is not open");
  EXPECT_NE(conn.offer().find("a=mid:application0"), std::string::npos);
  CandidateInit c;
  c.Candidate = "candidate:9 1 UDP 2015363327 10.250.0.2 9 typ host";
  EXPECT_EQ(conn.pc().AddICECandidate(c).Text(), "ice candidate has neither sdpMid nor sdpMLineIndex");
  c.SdpMid = "video";
  EXPECT_EQ(conn.pc().AddICECandidate(c).Text(), "ice candidate for unknown sdpMid \"video\"");
  c.SdpMid.reset();
  c.SdpMLineIndex = 1;
  EXPECT_EQ(conn.pc().AddICECandidate(c).Text(), "ice candidate for unknown sdpMLineIndex 1");
  c.SdpMLineIndex = 0;
  c.Candidate = "typ host";
  EXPECT_EQ(conn.pc().AddICECandidate(c).Text(), "ice candidate does not start with \"candidate:\"");
  c.Candidate = "";
  EXPECT_FALSE(conn.pc().AddICECandidate(c));  // the end of the viewer's candidates
  c.Candidate = "a=candidate:9 1 UDP 2015363327 10.250.0.2 9 typ host";
  EXPECT_FALSE(conn.pc().AddICECandidate(c));

  EXPECT_EQ(conn.pc().SetRemoteDescription("").Text(), "invalid SDP: no media description");
  EXPECT_EQ(conn.pc().SetRemoteDescription("hello").Text(), "invalid SDP: no media description");
  // An answer that does not fit the offer is refused by webrtcbin with its own text.
  auto err = conn.pc().SetRemoteDescription(
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
      "a=mid:audio0\r\na=recvonly\r\n");
  EXPECT_TRUE(err) << "an audio answer to a data offer was taken";
  std::printf("webrtcbin's refusal: %s\n", err.Text().c_str());
}

size_t entries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Waits until the process is back to at most the given threads and descriptors.
bool settles(size_t threads, size_t fds, std::chrono::seconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (entries("/proc/self/task") <= threads && entries("/proc/self/fd") <= fds) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Connections that are made (channels, offer, candidates gathered) and closed leave no thread,
// socket or pipeline behind; GStreamer's own start (its registry, the DTLS certificate, GLib's
// shared threads) is paid by the first one.
TEST(PeerConnectionLive, TwentyCyclesLeaveNothingBehind) {
  ZELK_REQUIRE_NETNS();
  auto cycle = [] {
    LiveConnection conn;
    ASSERT_FALSE(conn.Create(PeerConfig{}, nullptr));
    ASSERT_FALSE(conn.Offer());
    ASSERT_TRUE(conn.WaitFor([](auto& s) { return s.candidates.size() >= 2; }));
    conn.Close();
  };
  cycle();
  std::this_thread::sleep_for(2s);
  size_t threads = entries("/proc/self/task"), fds = entries("/proc/self/fd");
  for (int i = 0; i < 20; i++) cycle();
  EXPECT_TRUE(settles(threads, fds, 30s)) << "threads " << entries("/proc/self/task") << " (were " << threads
                                          << "), descriptors " << entries("/proc/self/fd") << " (were " << fds << ")";
}

// Where the module or GStreamer's plugins are missing, a WebRTC start fails with a clear text.
TEST(PeerConnectionModule, MissingModule) {
  auto api = loadWebRTCModuleFrom({"/nonexistent/libzelk-webrtc.so"});
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.err().Text(), "webrtc is not available: libzelk-webrtc.so was not found beside the program");

  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&::cos), &info), 0);  // some library that is no module
  auto other = loadWebRTCModuleFrom({"/nonexistent/libzelk-webrtc.so", info.dli_fname});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.err().Text(),
            std::string("webrtc is not available: ") + info.dli_fname + " is not a WebRTC module of this version");
}

// Runs in a child of MissingPlugins, whose GStreamer finds no plugins.
TEST(PeerConnectionModule, DISABLED_ChildWithoutPlugins) {
  if (!getenv("ZELK_TEST_NO_PLUGINS")) GTEST_SKIP() << "runs as a child of MissingPlugins";
  auto pc = NewPeerConnection(PeerConfig{}, PeerHandlers{});
  ASSERT_FALSE(pc.ok());
  std::printf("ERROR<%s>\n", pc.err().Text().c_str());
}

TEST(PeerConnectionModule, MissingPlugins) {
  char dir[] = "/tmp/zelk-gst-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string cmd = std::string("ZELK_TEST_NO_PLUGINS=1 GST_PLUGIN_SYSTEM_PATH_1_0=") + dir +
                    " GST_PLUGIN_PATH_1_0= GST_REGISTRY_1_0=" + dir + "/registry.bin GST_REGISTRY_FORK=no " +
                    "/proc/" + std::to_string(getpid()) + "/exe --gtest_also_run_disabled_tests --gtest_filter=PeerConnectionModule.DISABLED_ChildWithoutPlugins";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_TRUE(f);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  EXPECT_EQ(pclose(f), 0) << out;
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("ERROR<webrtc is not available: missing GStreamer elements: webrtcbin, nicesrc, nicesink, "
                     "dtlssrtpenc, dtlssrtpdec, sctpenc, sctpdec, rtpbin, rtpfunnel>"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace zelk::screen
