#include "devserver/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "base/base64.h"
#include "base/fsutil.h"

namespace zelk::devserver {

using base::NewError;

namespace {

constexpr uint64_t kN = 1 << 14;
constexpr uint64_t kR = 8;
constexpr uint64_t kP = 1;
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
// Enough for N 2^14 with r 8 (128 r N bytes) and room to spare; refuses absurd stored parameters.
constexpr uint64_t kMaxMem = 64ull << 20;

struct File {
  std::vector<Account> Accounts;
  static constexpr auto Fields() { return std::tuple{base::json::Field("accounts", &File::Accounts)}; }
};

std::string trim(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

base::Result<std::string> scrypt(std::string_view password, std::string_view salt, uint64_t n, uint64_t r,
                                 uint64_t p) {
  std::string out(kHashSize, '\0');
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                     salt.size(), n, r, p, kMaxMem, reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    return NewError("scrypt failed");
  }
  return out;
}

}  // namespace

std::string LowerEmail(std::string_view email) {
  std::string s = trim(email);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

base::Result<PasswordHash> HashPassword(std::string_view password) {
  std::string salt(kSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    return NewError("no random salt");
  }
  auto h = scrypt(password, salt, kN, kR, kP);
  if (!h) return h.err();
  return PasswordHash{"scrypt", kN, kR, kP, base::Base64Encode(salt), base::Base64Encode(*h)};
}

bool CheckPassword(const PasswordHash& h, std::string_view password) {
  if (h.KDF != "scrypt") return false;
  auto salt = base::Base64Decode(h.Salt);
  auto want = base::Base64Decode(h.Hash);
  if (!salt || !want || want->size() != kHashSize) return false;
  auto got = scrypt(password, *salt, h.N, h.R, h.P);
  return got && CRYPTO_memcmp(got->data(), want->data(), kHashSize) == 0;
}

base::Error Accounts::loadIfChanged() {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(file_, ec);
  if (ec) {
    if (!std::filesystem::exists(file_)) {
      accounts_.clear();
      seen_.reset();
      return {};
    }
    return NewError("accounts: " + ec.message());
  }
  if (seen_ && *seen_ == t) return {};
  auto text = base::ReadFile(file_);
  if (!text) return text.err();
  File f;
  if (base::Error err = base::json::Decode(*text, f)) return base::Wrap(err, "accounts: " + base::PathToUTF8(file_));
  accounts_ = std::move(f.Accounts);
  seen_ = t;
  return {};
}

base::Error Accounts::save() {
  File f{accounts_};
  if (base::Error err = base::WriteFileAtomic(file_, base::json::EncodeIndented(f) + "\n")) return err;
  std::error_code ec;
  auto t = std::filesystem::last_write_time(file_, ec);
  if (!ec) seen_ = t;
  return {};
}

base::Error Accounts::Put(Account a, std::string_view password) {
  a.Email = LowerEmail(a.Email);
  a.Name = trim(a.Name);
  a.Phone = trim(a.Phone);
  a.Company = trim(a.Company);
  if (a.Email.empty() || a.Email.find('@') == std::string::npos) return NewError("an e-mail address is needed");
  if (password.size() < 8) return NewError("the password must have at least 8 characters");
  auto h = HashPassword(password);
  if (!h) return h.err();
  a.Password = *h;
  if (a.Created.empty()) a.Created = base::FormatRFC3339UTC(base::Now());
  std::lock_guard lk(mu_);
  if (base::Error err = loadIfChanged()) return err;
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [&](const Account& x) { return x.Email == a.Email && x.Role == a.Role; });
  if (it != accounts_.end()) {
    a.Created = it->Created;
    *it = std::move(a);
  } else {
    accounts_.push_back(std::move(a));
  }
  return save();
}

std::optional<Account> Accounts::Find(std::string_view email, std::string_view role) {
  std::string e = LowerEmail(email);
  std::lock_guard lk(mu_);
  if (loadIfChanged()) return std::nullopt;
  for (const auto& a : accounts_) {
    if (a.Email == e && a.Role == role) return a;
  }
  return std::nullopt;
}

std::optional<Account> Accounts::Check(std::string_view email, std::string_view password, std::string_view role) {
  auto a = Find(email, role);
  if (!a) {
    // The same work as for a known account, so the time taken does not tell which exist.
    static const PasswordHash decoy = [] {
      auto h = HashPassword("no account has this password");
      return h ? *h : PasswordHash{};
    }();
    (void)CheckPassword(decoy, password);
    return std::nullopt;
  }
  if (!CheckPassword(a->Password, password)) return std::nullopt;
  return a;
}

size_t Accounts::Count() {
  std::lock_guard lk(mu_);
  if (loadIfChanged()) return 0;
  return accounts_.size();
}

}  // namespace zelk::devserver
