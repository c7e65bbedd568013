#include "base/clock.h"

#include <charconv>
#include <cstdio>

namespace zelk::base {

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

namespace {

struct Civil {
  long long y;
  unsigned m, d;
};

Civil CivilFromDays(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

void SplitNanos(WallTime t, long long* secs, long long* nanos) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  *secs = ns / 1000000000;
  *nanos = ns % 1000000000;
  if (*nanos < 0) {
    *nanos += 1000000000;
    *secs -= 1;
  }
}

std::string Format(long long secs, long long nanos, long offset, bool fraction) {
  long long local = secs + offset;
  long long days = local / 86400, rem = local % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  Civil c = CivilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", c.y, c.m, c.d, rem / 3600, rem / 60 % 60,
                rem % 60);
  std::string out = buf;
  if (fraction && nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", nanos);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (offset == 0) {
    out += "Z";
  } else {
    long a = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += buf;
  }
  return out;
}

}  // namespace

std::string FormatRFC3339Local(WallTime t) {
  long long secs, nanos;
  SplitNanos(t, &secs, &nanos);
  return Format(secs, nanos, ToLocal(t).offset, true);
}

std::string FormatRFC3339UTC(WallTime t) {
  long long secs, nanos;
  SplitNanos(t, &secs, &nanos);
  return Format(secs, nanos, 0, false);
}

std::string FormatRFC3339NanoUTC(WallTime t) {
  long long secs, nanos;
  SplitNanos(t, &secs, &nanos);
  return Format(secs, nanos, 0, true);
}

Timestamp Timestamp::From(WallTime t) {
  long long secs, nanos;
  SplitNanos(t, &secs, &nanos);
  return {secs, static_cast<int32_t>(nanos)};
}

namespace {
// The seconds WallTime holds either way of 1970, with room for a fraction.
constexpr long long kMaxWallSecs =
    std::chrono::duration_cast<std::chrono::seconds>(WallTime::duration::max()).count() - 1;
}  // namespace

WallTime Timestamp::Wall() const {
  if (Secs > kMaxWallSecs) return WallTime::max();
  if (Secs < -kMaxWallSecs) return WallTime::min();
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(Secs) +
                                                                 std::chrono::nanoseconds(Nanos)));
}

std::string FormatRFC3339Local(Timestamp t) {
  if (t.Secs > kMaxWallSecs || t.Secs < -kMaxWallSecs) return Format(t.Secs, t.Nanos, 0, true);
  return FormatRFC3339Local(t.Wall());
}

Result<WallTime> ParseRFC3339(std::string_view s) {
  auto t = ParseRFC3339Timestamp(s);
  if (!t.ok()) return t.err();
  // Beyond what WallTime holds (about 1678 to 2261 with nanoseconds) such texts
  // (Go's zero time 0001-01-01 among them) fail.
  if (t->Secs > kMaxWallSecs || t->Secs < -kMaxWallSecs)
    return NewError("cannot parse \"" + std::string(s) + "\" as RFC 3339 time");
  return t->Wall();
}

Result<Timestamp> ParseRFC3339Timestamp(std::string_view s) {
  auto bad = [&] { return NewError("cannot parse \"" + std::string(s) + "\" as RFC 3339 time"); };
  auto num = [&](size_t pos, size_t len, int* out) {
    if (pos + len > s.size()) return false;
    for (size_t i = pos; i < pos + len; i++)
      if (s[i] < '0' || s[i] > '9') return false;
    std::from_chars(s.data() + pos, s.data() + pos + len, *out);
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (s.size() < 20 || !num(0, 4, &y) || s[4] != '-' || !num(5, 2, &mo) || s[7] != '-' || !num(8, 2, &d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, &h) || s[13] != ':' || !num(14, 2, &mi) || s[16] != ':' ||
      !num(17, 2, &se))
    return bad();
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return bad();
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return bad();
  size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    size_t n = i - start;
    if (n == 0 || n > 9) return bad();
    for (size_t k = 0; k < 9; k++) nanos = nanos * 10 + (k < n ? s[start + k] - '0' : 0);
  }
  long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    if (!num(i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, &om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  long long secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + se - offset;
  return Timestamp{secs, static_cast<int32_t>(nanos)};
}

}  // namespace zelk::base
