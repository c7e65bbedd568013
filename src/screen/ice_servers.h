// The viewer's ICE servers in the form GStreamer's webrtcbin takes them: one STUN server
// "stun://host:port" and TURN servers "turn(s)://user:credential@host:port[?transport=udp|tcp]".
// Portable, so the conversion is tested and fuzzed without the stack.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "proto/messages.h"

namespace zelk::screen {

struct StackICEServers {
  std::string Stun;                 // empty when none
  std::vector<std::string> Turn;    // carry credentials: never log them
};

// W3C URLs: "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]", and the "s" forms.
// A malformed URL, an unknown scheme, or a TURN URL without username or credential fails
// the whole list, as in the W3C API. webrtcbin takes one STUN server: later ones, and
// "stuns:" (which it cannot speak), are left out.
base::Result<StackICEServers> ToStackICEServers(const std::vector<proto::ICEServer>& servers);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string PercentEncode(std::string_view s);

}  // namespace zelk::screen
