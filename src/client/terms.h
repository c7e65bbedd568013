// The provider's terms of service as the server hands them out.
#pragma once

#include <string>
#include <tuple>

#include "base/json.h"

namespace zelk::client {

struct Terms {
  std::string Text;     // shown to the user
  std::string Version;  // an opaque label that later travels in the hello
  static constexpr auto Fields() {
    using R = Terms;
    namespace json = base::json;
    return std::tuple{json::Field("text", &R::Text), json::Field("version", &R::Version)};
  }
};

}  // namespace zelk::client
