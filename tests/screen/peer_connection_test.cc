// The portable half of the peer connection: the candidate init's JSON both ways, and the ICE
// server URLs as the stack takes them.
#include <gtest/gtest.h>

#include "screen/ice_servers.h"
#include "screen/peer_connection.h"

namespace zelk::screen {
namespace {

constexpr char kHost[] = "candidate:1 1 UDP 2015363327 10.250.0.2 41424 typ host";

TEST(CandidateJSON, WritesTheW3CForm) {
  CandidateInit c;
  c.Candidate = kHost;
  c.SdpMid = "application0";
  c.SdpMLineIndex = 0;
  EXPECT_EQ(CandidateJSON(c), std::string(R"({"candidate":")") + kHost +
                                  R"(","sdpMid":"application0","sdpMLineIndex":0,"usernameFragment":null})");
  CandidateInit bare;
  bare.Candidate = "candidate:x <&>";
  EXPECT_EQ(CandidateJSON(bare),
            R"({"candidate":"candidate:x \u003c\u0026\u003e","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})");
}

TEST(CandidateJSON, RoundTrips) {
  std::vector<CandidateInit> cases(4);
  cases[0].Candidate = kHost;
  cases[0].SdpMid = "0";
  cases[0].SdpMLineIndex = 65535;
  cases[0].UsernameFragment = "Ab/+";
  cases[1].Candidate = kHost;
  cases[2].SdpMid = "";  // an empty mid is still a mid
  cases[2].SdpMLineIndex = 3;
  cases[3].Candidate = "candidate:\xe2\x82\xac \"quoted\" \\";
  for (const auto& c : cases) {
    auto back = ParseCandidateInit(CandidateJSON(c));
    ASSERT_TRUE(back.ok()) << CandidateJSON(c) << ": " << back.err().Text();
    EXPECT_EQ(back->Candidate, c.Candidate);
    EXPECT_EQ(back->SdpMid, c.SdpMid);
    EXPECT_EQ(back->SdpMLineIndex, c.SdpMLineIndex);
    EXPECT_EQ(back->UsernameFragment, c.UsernameFragment);
  }
}

TEST(CandidateJSON, ReadsWhatViewersSend) {
  struct Case {
    const char* json;
    std::string candidate;
    std::optional<std::string> mid;
    std::optional<int64_t> index;
    std::optional<std::string> ufrag;
  };
  const Case cases[] = {
      // A browser's RTCIceCandidate.toJSON().
      {R"({"candidate":"candidate:842163049 1 udp 1677729535 10.250.0.2 46154 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag sB8n network-cost 999","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":"sB8n"})",
       "candidate:842163049 1 udp 1677729535 10.250.0.2 46154 typ srflx raddr 0.0.0.0 rport 0 generation 0 ufrag sB8n "
       "network-cost 999",
       "0", 0, "sB8n"},
      {R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})", "c", {}, {}, {}},
      {R"({"candidate":"c"})", "c", {}, {}, {}},
      {R"({"sdpMLineIndex":2})", "", {}, 2, {}},  // no candidate: the end of the viewer's candidates
      {R"({"candidate":"c","sdpMid":"audio","extra":[1,{"x":null}]})", "c", "audio", {}, {}},
      {" {\"candidate\" : \"c\" ,\n \"sdpMLineIndex\" : 1 } ", "c", {}, 1, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.json);
    auto c = ParseCandidateInit(tc.json);
    ASSERT_TRUE(c.ok()) << c.err().Text();
    EXPECT_EQ(c->Candidate, tc.candidate);
    EXPECT_EQ(c->SdpMid, tc.mid);
    EXPECT_EQ(c->SdpMLineIndex, tc.index);
    EXPECT_EQ(c->UsernameFragment, tc.ufrag);
  }
}

TEST(CandidateJSON, RefusesWhatIsNotACandidate) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "json: "},
      {"{", "json: "},
      {R"({"candidate":"c"} x)", "json: "},
      {"null", "json: expected object, got null"},
      {R"("candidate:1")", "json: expected object, got string"},
      {"[]", "json: expected object, got array"},
      {R"({"candidate":5})", "json: candidate: expected string, got"},
      {R"({"candidate":"c","sdpMid":0})", "json: sdpMid: expected string, got"},
      {R"({"candidate":"c","sdpMLineIndex":"0"})", "json: sdpMLineIndex: expected integer, got string"},
      {R"({"candidate":"c","sdpMLineIndex":-1})", "json: sdpMLineIndex: number -1 out of range"},
      {R"({"candidate":"c","sdpMLineIndex":65536})", "json: sdpMLineIndex: number 65536 out of range"},
      {R"({"candidate":"c","sdpMLineIndex":0.5})", "json: sdpMLineIndex: number 0.5 is not an integer"},
      {R"({"candidate":"c","usernameFragment":true})", "json: usernameFragment: expected string, got"},
  };
  for (const auto& [json, want] : cases) {
    SCOPED_TRACE(json);
    auto c = ParseCandidateInit(json);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.err().Text().rfind(want, 0), 0u) << c.err().Text();
  }
}

proto::ICEServer server(std::vector<std::string> urls, std::string user = "", std::string cred = "") {
  return proto::ICEServer{std::move(urls), std::move(user), std::move(cred)};
}

TEST(ICEServers, InTheStacksForm) {
  auto s = ToStackICEServers({
      server({"stun:stun.example.test:3478", "stun:second.example.test"}),
      server({"turn:10.250.0.1:3478?transport=udp", "turn:10.250.0.1:3478?transport=tcp", "turns:relay.test:5349"},
             "user", "secret"),
      server({"stuns:tls-stun.test:5349", "TURN:[2001:db8::1]:3478?Transport=UDP", "turn:relay.test"},
             "a b@c:d", "p/%?#&=+~._-"),
  });
  ASSERT_TRUE(s.ok()) << s.err().Text();
  EXPECT_EQ(s->Stun, "stun://stun.example.test:3478");  // webrtcbin takes one STUN server
  EXPECT_EQ(s->Skipped, (std::vector<std::string>{"STUN over TLS is not supported: \"stuns:tls-stun.test:5349\""}));
  EXPECT_EQ(s->Turn, (std::vector<std::string>{
                         "turn://user:secret@10.250.0.1:3478?transport=udp",
                         "turn://user:secret@10.250.0.1:3478?transport=tcp",
                         "turns://user:secret@relay.test:5349",
                         "turn://a%20b%40c%3Ad:p%2F%25%3F%23%26%3D%2B~._-@[2001:db8::1]:3478?transport=udp",
                         "turn://a%20b%40c%3Ad:p%2F%25%3F%23%26%3D%2B~._-@relay.test",
                     }));

  auto none = ToStackICEServers({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Stun, "");
  EXPECT_TRUE(none->Turn.empty());
  EXPECT_TRUE(none->Skipped.empty());
}

// An entry that cannot be used is left out with its reason; the rest are kept. The first
// usable STUN server counts, also behind unusable ones.
TEST(ICEServers, LeavesOutBadURLs) {
  const std::pair<proto::ICEServer, const char*> cases[] = {
      {server({"stun.example.test"}), "invalid ICE server URL \"stun.example.test\""},
      {server({"stun:"}), "invalid ICE server URL \"stun:\""},
      {server({"stun:host:"}), "invalid ICE server URL \"stun:host:\""},
      {server({"stun:host:0"}), "invalid ICE server URL \"stun:host:0\""},
      {server({"stun:host:65536"}), "invalid ICE server URL \"stun:host:65536\""},
      {server({"stun:host:12a"}), "invalid ICE server URL \"stun:host:12a\""},
      {server({"stun://host:3478"}), "invalid ICE server URL \"stun://host:3478\""},
      {server({"stun:user@host"}), "invalid ICE server URL \"stun:user@host\""},
      {server({"stun:ho st"}), "invalid ICE server URL \"stun:ho st\""},
      {server({"stun:[::1"}), "invalid ICE server URL \"stun:[::1\""},
      {server({"stun:[::1]x"}), "invalid ICE server URL \"stun:[::1]x\""},
      {server({"stun:[zz]"}), "invalid ICE server URL \"stun:[zz]\""},
      {server({"stun:host?transport=udp"}), "invalid ICE server URL \"stun:host?transport=udp\""},
      {server({"turn:host?transport=sctp"}, "u", "p"), "invalid ICE server URL \"turn:host?transport=sctp\""},
      {server({"turn:host?x=1"}, "u", "p"), "invalid ICE server URL \"turn:host?x=1\""},
      {server({"turn:host"}), "TURN server \"turn:host\" needs a username and a credential"},
      {server({"turns:host"}, "u", ""), "TURN server \"turns:host\" needs a username and a credential"},
      {server({"turn:host"}, "", "p"), "TURN server \"turn:host\" needs a username and a credential"},
      {server({"http:host"}), "unsupported ICE server URL scheme \"http\""},
      {server({"stuns:host"}), "STUN over TLS is not supported: \"stuns:host\""},
  };
  for (const auto& [srv, want] : cases) {
    SCOPED_TRACE(srv.URLs[0]);
    auto s = ToStackICEServers({srv, server({"stun:ok.test", "turn:relay.test"}, "u", "p"), srv});
    ASSERT_TRUE(s.ok()) << s.err().Text();
    EXPECT_EQ(s->Stun, "stun://ok.test");
    EXPECT_EQ(s->Turn, (std::vector<std::string>{"turn://u:p@relay.test"}));
    EXPECT_EQ(s->Skipped, (std::vector<std::string>{want, want}));

    // Nothing usable left of a list that was not empty: that fails, with the first reason.
    auto alone = ToStackICEServers({srv, srv});
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.err().Text(), std::string("no usable ICE server: ") + want);
  }
  // A server entry without URLs is no entry at all.
  EXPECT_TRUE(ToStackICEServers({server({})}).ok());
}

TEST(PeerConnection, BadICEServersFailBeforeTheStackLoads) {
  PeerConfig cfg;
  cfg.ICEServers = {server({"turn:host"})};
  auto pc = NewPeerConnection(cfg, PeerHandlers{});
  ASSERT_FALSE(pc.ok());
  EXPECT_EQ(pc.err().Text(), "no usable ICE server: TURN server \"turn:host\" needs a username and a credential");
}

#if defined(_WIN32) && defined(ZELK_TEST_WEBRTC_MODULE)
// The build puts the module and its GStreamer beside this program, as beside the agent.
TEST(PeerConnection, LoadsTheModuleBesideTheProgram) {
  auto pc = NewPeerConnection(PeerConfig{}, PeerHandlers{});
  ASSERT_TRUE(pc.ok()) << pc.err().Text();
  (*pc)->Close();
}
#elif defined(_WIN32)
TEST(PeerConnection, NotInThisBuild) {
  auto pc = NewPeerConnection(PeerConfig{}, PeerHandlers{});
  ASSERT_FALSE(pc.ok());
  EXPECT_EQ(pc.err().Text(), "webrtc is not available in this build");
}
#endif

}  // namespace
}  // namespace zelk::screen
