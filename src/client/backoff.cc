#include "client/backoff.h"

#include <random>

namespace zelk::client {

using namespace std::chrono_literals;

std::chrono::nanoseconds Backoff(int attempt, std::chrono::nanoseconds cap, double u) {
  std::chrono::nanoseconds d = 1s;
  while (attempt > 0 && d < cap) {
    d *= 2;
    attempt--;
  }
  if (d > cap) d = cap;
  double factor = 0.8 + 0.4 * u;
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) * factor));
}

std::chrono::nanoseconds Backoff(int attempt, std::chrono::nanoseconds cap) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  double u = static_cast<double>(rng() >> 11) / static_cast<double>(uint64_t{1} << 53);  // 53-bit fraction
  return Backoff(attempt, cap, u);
}

std::chrono::nanoseconds backoffCap(std::chrono::nanoseconds initial_max, bool session_or_request) {
  std::chrono::nanoseconds cap = initial_max.count() == 0 ? std::chrono::nanoseconds(5min) : initial_max;
  if (session_or_request && cap > 15s) cap = 15s;
  return cap;
}

}  // namespace zelk::client
