#include "devserver/codes.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace zelk::devserver {

namespace {

// A uniform number below 1,000,000 from the random source (rejection sampling).
uint32_t randomBelowMillion() {
  for (;;) {
    uint32_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) std::abort();
    if (v < 4294000000u) return v % 1000000;  // 4294000000 is a multiple of 1,000,000
  }
}

}  // namespace

std::string Codes::Issue(const std::string& tech, SteadyClock::time_point now) {
  Expire(now);
  std::string code;
  do {
    std::string digits = std::to_string(randomBelowMillion());
    code = std::string(6 - digits.size(), '0') + digits;
  } while (codes_.count(code));
  codes_[code] = Code{tech, now + kLifetime};
  return code;
}

Codes::Redeemed Codes::Redeem(const std::string& code, const std::string& source, SteadyClock::time_point now) {
  Expire(now);
  auto& misses = misses_[source];
  if (misses.size() >= kMaxMisses) return {Outcome::kRateLimited, ""};
  auto it = codes_.find(code);
  if (it == codes_.end()) {
    misses.push_back(now);
    return {Outcome::kInvalid, ""};
  }
  Redeemed r{Outcome::kOK, it->second.Tech};
  codes_.erase(it);
  if (misses.empty()) misses_.erase(source);
  return r;
}

void Codes::Expire(SteadyClock::time_point now) {
  std::erase_if(codes_, [&](const auto& kv) { return kv.second.Expires <= now; });
  for (auto it = misses_.begin(); it != misses_.end();) {
    auto& q = it->second;
    while (!q.empty() && q.front() + kWindow <= now) q.pop_front();
    it = q.empty() ? misses_.erase(it) : std::next(it);
  }
}

}  // namespace zelk::devserver
