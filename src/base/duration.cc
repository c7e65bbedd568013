#include "base/duration.h"

namespace zelk::base {

std::string FormatDuration(std::chrono::nanoseconds d) {
  auto secs = std::chrono::round<std::chrono::seconds>(d).count();
  std::string out;
  if (secs < 0) {
    out = "-";
    secs = -secs;
  }
  long long h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

}  // namespace zelk::base
