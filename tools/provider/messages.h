// Short forms for the messages the provider sends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::provider {

// An envelope without payload.
inline proto::Envelope Msg(std::string_view type, std::string_view sid = "") { return proto::NewEnvelope(type, sid); }

// An envelope carrying payload, numbered id and answering replyTo (0: none).
template <class T>
proto::Envelope Msg(std::string_view type, std::string_view sid, const T& payload, uint64_t id = 0,
                    uint64_t replyTo = 0) {
  proto::Envelope e = proto::NewEnvelope(type, sid, payload);
  e.ID = id;
  e.ReplyTo = replyTo;
  return e;
}

// An "error" message with its code and text.
inline proto::Envelope ErrorMessage(std::string code, std::string message) {
  return Msg(proto::kTypeError, "", proto::Error{std::move(code), std::move(message)});
}

}  // namespace zelk::provider
