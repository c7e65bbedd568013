#include "client/errors.h"

namespace zelk::client {

const base::Error ErrInvalidCode = base::NewError("invalid or expired session code");
const base::Error ErrRateLimited = base::NewError("too many attempts; wait a few minutes and try again");
const base::Error ErrTermsRequired =
    base::NewError("the terms changed; please start the program again to read and accept them");
const base::Error ErrAccountRequired = base::NewError("please sign in to your account");
const base::Error ErrPinMismatch = base::NewError(
    "could not verify the support server's identity (certificate does not match); connection refused for your safety");
const base::Error errRequestTaken = base::NewError("request taken");

}  // namespace zelk::client
