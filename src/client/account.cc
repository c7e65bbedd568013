#include "client/account.h"

#include <cctype>

#include "base/fsutil.h"
#include "client/api.h"

namespace zelk::client {

namespace {

constexpr const char* kTokenFile = "client-token";

struct LoginRequest {
  std::string Email;
  std::string Password;
  std::string Label;
  static constexpr auto Fields() {
    using R = LoginRequest;
    namespace json = base::json;
    return std::tuple{json::Field("email", &R::Email), json::Field("password", &R::Password),
                      json::Field("label", &R::Label)};
  }
};

struct MeAnswer {
  Account User;
  static constexpr auto Fields() { return std::tuple{base::json::Field("account", &MeAnswer::User)}; }
};

}  // namespace

std::string LoadToken(const std::filesystem::path& dir) {
  auto text = base::ReadFile(dir / kTokenFile);
  if (!text.ok()) return "";
  std::string_view s = *text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

base::Error SaveToken(const std::filesystem::path& dir, const std::string& token) {
  return base::WriteFileAtomic(dir / kTokenFile, token + "\n");
}

void ForgetToken(const std::filesystem::path& dir) { (void)base::RemoveFile(dir / kTokenFile); }

base::Result<Login> API::SignIn(const base::Context& ctx, const std::string& email,
                                const std::string& password) const {
  Login answer;
  if (base::Error err = doJSON(ctx, "POST", "/agent/v1/client/login", "", LoginRequest{email, password, Hostname},
                               answer))
    return err;
  return answer;
}

base::Result<Account> API::Me(const base::Context& ctx, const std::string& token) const {
  MeAnswer answer;
  if (base::Error err = doJSON(ctx, "GET", "/agent/v1/client/me", token, nullptr, answer)) return err;
  return answer.User;
}

}  // namespace zelk::client
