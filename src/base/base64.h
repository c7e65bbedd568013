// Standard Base64 (RFC 4648 alphabet with + and /, padded). Decoding is strict:
// URL-safe letters, missing padding and any other character are refused.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::base {

std::string Base64Encode(std::string_view data);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace zelk::base
