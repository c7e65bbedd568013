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
  std::vector<std::string> Skipped;  // why each unusable URL was left out; no credential in them
};

// W3C URLs: "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]", and the "s" forms.
// One bad entry does not spoil the others: a malformed URL, an unknown scheme, a TURN URL
// without username or credential, and "stuns:" (webrtcbin cannot speak STUN over TLS) are
// left out with the reason in Skipped. webrtcbin takes one STUN server: the first usable one
// is kept, later ones are dropped quietly. Fails only when URLs were given and none is usable.
base::Result<StackICEServers> ToStackICEServers(const std::vector<proto::ICEServer>& servers);

// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string PercentEncode(std::string_view s);

}  // namespace zelk::screen
