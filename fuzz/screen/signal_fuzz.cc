// The viewer's WebRTC signals as they reach the agent, arbitrary bytes: as a candidate init, as
// the envelope of an "ice_candidate"/"webrtc_answer" (WebRTCSignal) whose candidate text is then
// read, and as a "screen_start" (ScreenStart) whose ICE servers become the stack's URIs. A
// candidate that reads must write and read back the same; a TURN URI must keep the server's
// user and credential inside its user part, so nothing from outside can move the host.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "proto/envelope.h"
#include "proto/messages.h"
#include "screen/ice_servers.h"
#include "screen/peer_connection.h"

namespace {

using namespace zelk;

void Check(bool ok) {
  if (!ok) abort();
}

void candidate(std::string_view text) {
  auto c = screen::ParseCandidateInit(text);
  if (!c.ok()) return;
  std::string once = screen::CandidateJSON(*c);
  auto back = screen::ParseCandidateInit(once);
  Check(back.ok());
  Check(back->Candidate == c->Candidate && back->SdpMid == c->SdpMid && back->SdpMLineIndex == c->SdpMLineIndex &&
        back->UsernameFragment == c->UsernameFragment);
  Check(screen::CandidateJSON(*back) == once);
}

bool plainHostPort(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' && c != ']') return false;
  }
  return !s.empty();
}

void servers(const std::vector<proto::ICEServer>& list) {
  auto s = screen::ToStackICEServers(list);
  if (!s.ok()) return;
  if (!s->Stun.empty()) {
    Check(s->Stun.rfind("stun://", 0) == 0);
    Check(plainHostPort(std::string_view(s->Stun).substr(7)));
  }
  for (const auto& t : s->Turn) {
    size_t scheme = t.find("://");
    Check(scheme != std::string::npos && (t.substr(0, scheme) == "turn" || t.substr(0, scheme) == "turns"));
    std::string_view rest = std::string_view(t).substr(scheme + 3);
    size_t at = rest.find('@');
    Check(at != std::string_view::npos && rest.find('@', at + 1) == std::string_view::npos);
    std::string_view user = rest.substr(0, at);
    Check(std::count(user.begin(), user.end(), ':') == 1);
    for (char ch : user) Check(std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("-._~%:", ch));
    std::string_view hostport = rest.substr(at + 1);
    size_t q = hostport.find('?');
    if (q != std::string_view::npos) {
      std::string_view query = hostport.substr(q);
      Check(query == "?transport=udp" || query == "?transport=tcp");
      hostport = hostport.substr(0, q);
    }
    Check(plainHostPort(hostport));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  candidate(text);

  auto env = proto::DecodeEnvelope(text);
  proto::WebRTCSignal sig;
  if (env.ok() && !env->Decode(sig) && !sig.Candidate.empty()) candidate(sig.Candidate);
  proto::ScreenStart start;
  if (env.ok() && !env->Decode(start)) servers(start.ICEServers);
  if (!proto::json::Decode(text, start)) servers(start.ICEServers);

  // The bytes as one URL with a user and credential, and as the user and credential themselves.
  servers({proto::ICEServer{{std::string(text)}, "user", "secret"}});
  size_t half = size / 2;
  servers({proto::ICEServer{{"turn:relay.test:3478?transport=udp"}, std::string(text.substr(0, half)),
                            std::string(text.substr(half))}});
  return 0;
}
