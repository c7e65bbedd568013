#include <ctime>

#include "base/clock.h"

namespace zelk::base {

LocalTime ToLocal(WallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  if (std::chrono::system_clock::from_time_t(tt) > t) tt -= 1;  // to_time_t may round up
  std::tm tm{};
  localtime_r(&tt, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_gmtoff};
}

}  // namespace zelk::base
