// The candidate init's JSON form, both ways: keys "candidate", "sdpMid", "sdpMLineIndex",
// "usernameFragment", absent values as null.
#include "screen/peer_connection.h"

#include "base/json.h"

namespace zelk::screen {

namespace json = base::json;

namespace {

// The wire form. The line index is an unsigned short in the W3C API, so the reader refuses
// anything outside 0..65535 with its own range text.
struct candidateWire {
  std::string Candidate;
  std::optional<std::string> SdpMid;
  std::optional<uint16_t> SdpMLineIndex;
  std::optional<std::string> UsernameFragment;
  static constexpr auto Fields() {
    using R = candidateWire;
    return std::tuple{json::Field("candidate", &R::Candidate), json::Field("sdpMid", &R::SdpMid),
                      json::Field("sdpMLineIndex", &R::SdpMLineIndex),
                      json::Field("usernameFragment", &R::UsernameFragment)};
  }
};

}  // namespace

std::string CandidateJSON(const CandidateInit& c) {
  candidateWire w;
  w.Candidate = c.Candidate;
  w.SdpMid = c.SdpMid;
  if (c.SdpMLineIndex && *c.SdpMLineIndex >= 0 && *c.SdpMLineIndex <= 0xffff)
    w.SdpMLineIndex = static_cast<uint16_t>(*c.SdpMLineIndex);
  w.UsernameFragment = c.UsernameFragment;
  return json::Encode(w);
}

base::Result<CandidateInit> ParseCandidateInit(std::string_view text) {
  json::Document doc;
  if (base::Error err = doc.Parse(text)) return err;
  // null is not a candidate (the record reader would take it as an empty one).
  if (doc.Root().kind() != json::ValueRef::Kind::Object) return doc.Root().WrongKind("object", nullptr);
  candidateWire w;
  if (base::Error err = json::ReadValue(doc.Root(), w, nullptr)) return err;
  CandidateInit c;
  c.Candidate = std::move(w.Candidate);
  c.SdpMid = std::move(w.SdpMid);
  if (w.SdpMLineIndex) c.SdpMLineIndex = *w.SdpMLineIndex;
  c.UsernameFragment = std::move(w.UsernameFragment);
  return c;
}

}  // namespace zelk::screen
