// The GStreamer backend against a real viewer stack (Debian's python3-aiortc) and a real TURN
// server (coturn), each test inside a network namespace of its own.
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "screen/peer_connection_coturn.h"
#include "screen/peer_connection_live.h"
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

}  // namespace
}  // namespace zelk::screen
