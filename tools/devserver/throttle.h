// Back-off for attempts that an attacker repeats (sign-in, sign-up), per key (a source
// address, an account): the first few failures are free, then each one doubles the wait
// before the next attempt is heard, up to a ceiling; quiet keys are forgotten. Any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace zelk::devserver {

class Throttle {
 public:
  using Steady = std::chrono::steady_clock;
  struct Limits {
    int Free = 5;                              // failures before any wait
    std::chrono::seconds First{1};             // the first wait, doubling
    std::chrono::seconds Last{15 * 60};        // the longest
    std::chrono::seconds Forget{60 * 60};      // a key quiet this long starts afresh
  };
  explicit Throttle(Limits l) : limits_(l) {}

  // How long the key must wait before its next attempt is heard; zero when it may go now.
  std::chrono::seconds Wait(const std::string& key, Steady::time_point now);
  void Failed(const std::string& key, Steady::time_point now);
  void Succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    Steady::time_point last;
    Steady::time_point until;  // no attempt heard before this
  };
  void expire(Steady::time_point now);

  Limits limits_;
  std::mutex mu_;
  std::map<std::string, Entry> keys_;
  Steady::time_point lastSweep_;
};

}  // namespace zelk::devserver
