// The sizes a hello and its help request may have: every field has a bound that a real
// agent stays far below, so one account cannot fill the queue (and every console's copy
// of it) with megabytes of text.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "proto/messages.h"

namespace zelk::devserver {

inline constexpr size_t kMaxDescription = 4000;  // characters (bytes of UTF-8)

// An error naming the first field over its bound, in words for the customer.
base::Error CheckHelloSizes(const proto::Hello& hello);

}  // namespace zelk::devserver
