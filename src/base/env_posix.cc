#include <cstdlib>

#include "base/env.h"

namespace zelk::base {

std::optional<std::string> Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace zelk::base
