// Sign-in tokens: random, opaque, expiring, kept in memory only (a restart of the dev
// server signs everyone out).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"

namespace zelk::devserver {

struct TokenInfo {
  std::string Email;
  std::string Role;
  base::WallTime Expires;
};

class Tokens {
 public:
  // A new token for the account, valid for ttl.
  std::string Issue(const std::string& email, const std::string& role, std::chrono::seconds ttl);
  // The token's account while the token is valid; an expired token is forgotten.
  std::optional<TokenInfo> Check(const std::string& token);
  void Revoke(const std::string& token);

 private:
  std::mutex mu_;
  std::map<std::string, TokenInfo> tokens_;
};

// 32 random bytes in URL-safe Base64 without padding (43 characters).
std::string RandomToken();

// The token of an "Authorization: Bearer ..." header; empty when there is none.
std::string BearerToken(std::string_view authorization);

}  // namespace zelk::devserver
