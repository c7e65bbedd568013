#include "devserver/throttle.h"

#include <algorithm>

namespace zelk::devserver {

std::chrono::seconds Throttle::Wait(const std::string& key, Steady::time_point now) {
  std::lock_guard lk(mu_);
  expire(now);
  auto it = keys_.find(key);
  if (it == keys_.end() || it->second.until <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
}

void Throttle::Failed(const std::string& key, Steady::time_point now) {
  std::lock_guard lk(mu_);
  Entry& e = keys_[key];
  e.failures++;
  e.last = now;
  int over = e.failures - limits_.Free;
  if (over <= 0) return;
  auto wait = limits_.First * (int64_t(1) << std::min(over - 1, 20));
  e.until = now + std::min<std::chrono::seconds>(wait, limits_.Last);
}

void Throttle::Succeeded(const std::string& key) {
  std::lock_guard lk(mu_);
  keys_.erase(key);
}

void Throttle::expire(Steady::time_point now) {
  if (now - lastSweep_ < std::chrono::minutes(1)) return;
  lastSweep_ = now;
  std::erase_if(keys_, [&](const auto& kv) {
    return now - kv.second.last > limits_.Forget && kv.second.until <= now;
  });
}

}  // namespace zelk::devserver
