#include "devserver/tokens.h"

#include <openssl/rand.h>

#include <cstdlib>

namespace zelk::devserver {

std::string RandomToken() {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();  // no randomness: nothing safe to hand out
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : b) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::string BearerToken(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() <= kBearer.size() || authorization.substr(0, kBearer.size()) != kBearer) return "";
  return std::string(authorization.substr(kBearer.size()));
}

std::string Tokens::Issue(const std::string& email, const std::string& role, std::chrono::seconds ttl) {
  std::string t = RandomToken();
  std::lock_guard lk(mu_);
  auto now = base::Now();
  std::erase_if(tokens_, [&](const auto& kv) { return kv.second.Expires <= now; });
  tokens_[t] = TokenInfo{email, role, now + ttl};
  return t;
}

std::optional<TokenInfo> Tokens::Check(const std::string& token) {
  std::lock_guard lk(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  if (it->second.Expires <= base::Now()) {
    tokens_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void Tokens::Revoke(const std::string& token) {
  std::lock_guard lk(mu_);
  tokens_.erase(token);
}

}  // namespace zelk::devserver
