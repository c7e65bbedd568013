// The server's side of the hello: checking its signature and the usual answer.
#pragma once

#include "base/error.h"
#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::provider {

// Error codes the server answers a hello with when it refuses it outright.
inline constexpr std::string_view kCodeBadSignature = "bad_signature";
inline constexpr std::string_view kCodeBadHello = "bad_hello";

// Checks the hello's Ed25519 signature over its signing bytes with the public key it
// carries. Empty when it verifies; otherwise why not.
base::Error VerifyHello(const proto::Hello& hello);

// "hello_ok" for a verified hello: the session named by resume_sid, a fresh session for
// a code, and no session for a help request waiting in line. The device id is derived
// from the public key, so one device keeps its id across connections.
proto::Envelope DefaultHelloAnswer(const proto::Hello& hello);

// A fresh random session id: a version 4 UUID in lower-case hexadecimal.
std::string NewSessionID();

}  // namespace zelk::provider
