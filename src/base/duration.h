// Compact duration text: 1h0m0s, 4m16s, 15s (leading zero units left out, inner ones kept).
#pragma once

#include <chrono>
#include <string>

namespace zelk::base {

// Whole seconds; a fraction is rounded to the nearest second first.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace zelk::base
