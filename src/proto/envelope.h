// The envelope around every text message on the session and presence sockets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace zelk::proto {

struct Envelope {
  std::string Type;
  std::string SID;
  uint64_t ID = 0;       // sender's message number; 0 when not numbered
  uint64_t ReplyTo = 0;  // ID of the request this answers; 0 otherwise
  base::json::RawJSON Payload;

  static constexpr auto Fields() {
    namespace json = base::json;
    using R = Envelope;
    return std::tuple{json::Field("type", &R::Type), json::Omit("sid", &R::SID), json::Omit("id", &R::ID),
                      json::Omit("reply_to", &R::ReplyTo), json::Omit("payload", &R::Payload)};
  }

  // Decodes the payload into target. A missing (or null) payload reads as {},
  // so target keeps its zero values. A received envelope's payload was parsed
  // with it and is read from that parse, not parsed again.
  template <class T>
  base::Error Decode(T& target) const {
    if (Payload.empty()) return base::json::Decode(std::string_view("{}"), target);
    return base::json::Decode(Payload, target);
  }
};

// An envelope without payload; ID and ReplyTo are filled in by the sender.
inline Envelope NewEnvelope(std::string_view type, std::string_view sid) {
  Envelope e;
  e.Type = type;
  e.SID = sid;
  return e;
}

// An envelope carrying payload as embedded JSON.
template <class T>
Envelope NewEnvelope(std::string_view type, std::string_view sid, const T& payload) {
  Envelope e = NewEnvelope(type, sid);
  e.Payload = base::json::EncodeRaw(payload);
  return e;
}

// The text of one WebSocket message: compact, no line end.
inline std::string EncodeEnvelope(const Envelope& e) {
  base::JsonWriter w;
  // The payload is most of the message: room for it and the few keys around it.
  w.Reserve(e.Payload.text().size() + e.Type.size() + e.SID.size() + 96);
  base::json::WriteValue(w, e);
  return w.Take();
}

// The same text from an envelope its sender gives up. The payload is most of the
// message and is written last, so the keys before it are put in front of the
// payload's own text (room for them is usually there already) instead of copying
// the payload into a new text.
inline std::string EncodeEnvelope(Envelope&& e) {
  if (e.Payload.empty()) return EncodeEnvelope(std::as_const(e));
  std::string text = std::move(e.Payload).TakeText();
  std::string head = EncodeEnvelope(std::as_const(e));  // {"type":...}, no payload now
  head.back() = ',';
  head += R"("payload":)";
  text.insert(0, head);
  text.push_back('}');
  return text;
}

namespace detail {
template <class T>
struct PayloadOf {
  T Payload;
  static constexpr auto Fields() { return std::tuple{base::json::Field("payload", &PayloadOf::Payload)}; }
};
}  // namespace detail

// Decodes the payload of a received message from the message's own text, not
// from the envelope's compact copy, so that its raw members keep the length
// they were received with (RawJSON::ReceivedSize), white space included.
template <class T>
base::Error DecodeReceivedPayload(std::string_view message, T& target) {
  detail::PayloadOf<T> m;
  if (base::Error err = base::json::Decode(message, m)) return err;
  target = std::move(m.Payload);
  return {};
}

inline base::Result<Envelope> DecodeEnvelope(std::string_view message) {
  Envelope e;
  if (base::Error err = base::json::Decode(message, e)) return err;
  return e;
}

}  // namespace zelk::proto
