#include <ctime>

#include "base/clock.h"

namespace zelk::base {

LocalTime ToLocal(WallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  if (std::chrono::system_clock::from_time_t(tt) > t) tt -= 1;
  std::tm tm{};
  localtime_s(&tm, &tt);
  std::tm copy = tm;
  // The offset is the local civil time read back as if it were UTC, minus the instant.
  long long local = DaysFromCivil(copy.tm_year + 1900, copy.tm_mon + 1, copy.tm_mday) * 86400 + copy.tm_hour * 3600 +
                    copy.tm_min * 60 + copy.tm_sec;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday,
          static_cast<long>(local - static_cast<long long>(tt))};
}

}  // namespace zelk::base
