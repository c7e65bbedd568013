// The session's shared errors: refusals the flows turn into messages, and the
// normal end of a session with its reason.
#pragma once

#include <string>

#include "base/error.h"

namespace zelk::client {

extern const base::Error ErrInvalidCode;      // "invalid or expired session code"
extern const base::Error ErrRateLimited;      // "too many attempts; wait a few minutes and try again"
extern const base::Error ErrTermsRequired;    // "the terms changed; please start the program again to read and accept them"
extern const base::Error ErrAccountRequired;  // "please sign in to your account"
extern const base::Error ErrPinMismatch;      // the server's key is not one of the pins
// The queued request was taken by a technician: reconnect at once as its session.
extern const base::Error errRequestTaken;

// A session's normal end.
struct EndedError {
  std::string Reason;
  std::string Text() const { return "session ended: " + Reason; }
};
inline base::Error Ended(std::string reason) { return base::Error::Record(EndedError{std::move(reason)}); }

}  // namespace zelk::client
