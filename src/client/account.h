// The customer account: its record, the rejected sign-in, and the account token
// kept in the data folder. The token is a secret: it never goes into a log.
#pragma once

#include <filesystem>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/json.h"

namespace zelk::client {

struct Account {
  std::string Name;
  std::string Email;
  std::string Phone;
  std::string Company;
  static constexpr auto Fields() {
    using R = Account;
    namespace json = base::json;
    return std::tuple{json::Field("name", &R::Name), json::Field("email", &R::Email),
                      json::Field("phone", &R::Phone), json::Field("company", &R::Company)};
  }
};

// The server refused the e-mail address and password (HTTP 401); the text is the
// server's message as it is, also when empty. Found with base::As<ErrBadLogin>.
struct ErrBadLogin {
  std::string Msg;
  std::string Text() const { return Msg; }
};

// The token in "client-token" in dir without surrounding white space; empty when the
// file is missing or unreadable.
std::string LoadToken(const std::filesystem::path& dir);
// Replaces "client-token" in dir with the token and a line end (mode 0600).
base::Error SaveToken(const std::filesystem::path& dir, const std::string& token);
// Deletes "client-token" in dir; failures are ignored.
void ForgetToken(const std::filesystem::path& dir);

}  // namespace zelk::client
