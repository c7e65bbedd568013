// Wall-clock time and its RFC 3339 texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::base {

using WallTime = std::chrono::system_clock::time_point;

inline WallTime Now() { return std::chrono::system_clock::now(); }

// Local time with the local offset ("Z" when it is zero), fraction to the
// nanosecond with trailing zeros dropped: 2024-03-05T09:07:01.25+01:00.
std::string FormatRFC3339Local(WallTime t);
// UTC, whole seconds: 2024-03-05T08:07:01Z.
std::string FormatRFC3339UTC(WallTime t);
// UTC with the nanosecond fraction, trailing zeros dropped.
std::string FormatRFC3339NanoUTC(WallTime t);
// Accepts any offset and an optional fraction.
Result<WallTime> ParseRFC3339(std::string_view text);

// Broken-down local time and its offset east of UTC, in seconds.
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // month 1-12, weekday 0 = Sunday
  long offset;
};
LocalTime ToLocal(WallTime t);

// Seconds since 1970 for a UTC civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d);

}  // namespace zelk::base
