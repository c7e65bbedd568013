// The dev server's accounts: customers (who sign in from the agent) and technicians (who
// sign in to the console), kept in a small JSON file in the data folder with salted
// scrypt password hashes. The file is re-read when another process changed it (the
// command line adds technicians while the server runs).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"

namespace zelk::devserver {

inline constexpr char kRoleCustomer[] = "customer";
inline constexpr char kRoleTechnician[] = "technician";

struct PasswordHash {
  std::string KDF;  // "scrypt"
  uint64_t N = 0;
  uint64_t R = 0;
  uint64_t P = 0;
  std::string Salt;  // Base64
  std::string Hash;  // Base64
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = PasswordHash;
    return std::tuple{json::Field("kdf", &R::KDF), json::Field("n", &R::N),       json::Field("r", &R::R),
                      json::Field("p", &R::P),     json::Field("salt", &R::Salt), json::Field("hash", &R::Hash)};
  }
};

struct Account {
  std::string Email;  // lower case; the key
  std::string Name;
  std::string Phone;
  std::string Company;
  std::string Role;
  PasswordHash Password;
  std::string Created;  // RFC 3339
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = Account;
    return std::tuple{json::Field("email", &R::Email),     json::Field("name", &R::Name),
                      json::Field("phone", &R::Phone),     json::Field("company", &R::Company),
                      json::Field("role", &R::Role),       json::Field("password", &R::Password),
                      json::Field("created", &R::Created)};
  }
};

// scrypt with a fresh 16-byte salt (N 2^14, r 8, p 1: about 16 MiB and a few tens of
// milliseconds, as OpenSSL's own default).
base::Result<PasswordHash> HashPassword(std::string_view password);
// Compares in constant time; false for unknown parameters too.
bool CheckPassword(const PasswordHash& h, std::string_view password);

class Accounts {
 public:
  explicit Accounts(std::filesystem::path file) : file_(std::move(file)) {}

  // Adds an account, or replaces the password and details of the one with that e-mail
  // address and role (a customer and a technician may share an address). Texts are trimmed; the e-mail address is kept in lower case.
  base::Error Put(Account a, std::string_view password);
  // The account with these credentials and role; nothing for a wrong password or role.
  std::optional<Account> Check(std::string_view email, std::string_view password, std::string_view role);
  std::optional<Account> Find(std::string_view email, std::string_view role);
  size_t Count();

 private:
  base::Error loadIfChanged();  // under mu_
  base::Error save();           // under mu_

  std::mutex mu_;
  const std::filesystem::path file_;
  std::vector<Account> accounts_;
  std::optional<std::filesystem::file_time_type> seen_;  // the file's time when last read or written
};

std::string LowerEmail(std::string_view email);

}  // namespace zelk::devserver
