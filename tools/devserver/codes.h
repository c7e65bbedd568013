// Session codes: six random digits a technician reads out to a customer. A code is valid
// for 10 minutes and for one session; wrong guesses are limited per source address.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace zelk::devserver {

using SteadyClock = std::chrono::steady_clock;

class Codes {
 public:
  static constexpr std::chrono::minutes kLifetime{10};
  static constexpr std::chrono::minutes kWindow{10};  // wrong guesses counted over this long
  static constexpr int kMaxMisses = 10;               // wrong guesses per source in the window

  // A new code for the technician (by e-mail), unique among the live codes.
  std::string Issue(const std::string& tech, SteadyClock::time_point now);

  enum class Outcome { kOK, kInvalid, kRateLimited };
  struct Redeemed {
    Outcome Result = Outcome::kInvalid;
    std::string Tech;  // who issued it, for kOK
  };
  // Uses up the code when it is live and the source has guesses left; a miss counts
  // against the source. A source over its limit is refused even with a good code.
  Redeemed Redeem(const std::string& code, const std::string& source, SteadyClock::time_point now);

  // Drops expired codes and old misses.
  void Expire(SteadyClock::time_point now);
  size_t Live() const { return codes_.size(); }

 private:
  struct Code {
    std::string Tech;
    SteadyClock::time_point Expires;
  };
  std::map<std::string, Code> codes_;
  std::map<std::string, std::deque<SteadyClock::time_point>> misses_;  // by source
};

}  // namespace zelk::devserver
