// Wall-clock time and its RFC 3339 texts.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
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

// A point in time read from a stored text, as a date: seconds since 1970 and
// nanoseconds, for every date an RFC 3339 text can name (years 0000 to 9999).
// WallTime counts nanoseconds and ends in 2262, so a text dated later cannot
// become one.
struct Timestamp {
  int64_t Secs = 0;
  int32_t Nanos = 0;  // 0 to 999,999,999
  static Timestamp From(WallTime t);
  // The same moment, held within WallTime's range.
  WallTime Wall() const;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// As ParseRFC3339, for the whole range of the text.
Result<Timestamp> ParseRFC3339Timestamp(std::string_view text);
// As FormatRFC3339Local; a moment beyond WallTime's range is written in UTC.
std::string FormatRFC3339Local(Timestamp t);

// Broken-down local time and its offset east of UTC, in seconds.
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // month 1-12, weekday 0 = Sunday
  long offset;
};
LocalTime ToLocal(WallTime t);

// Seconds since 1970 for a UTC civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d);

}  // namespace zelk::base
