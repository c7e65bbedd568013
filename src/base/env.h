// Environment variables as UTF-8 (wide on Windows, so non-ASCII user folders work).
#pragma once

#include <optional>
#include <string>

namespace zelk::base {

// The variable's value; nullopt when it is not set.
std::optional<std::string> Getenv(const std::string& name);

}  // namespace zelk::base
