// The provider's HTTPS API as the agent uses it before and beside the session
// socket: the terms, signing a customer account in, and checking its token. Every
// call builds its own pinned TLS configuration and HTTP client, so any thread may
// call at any time. The session client carries the same three settings and makes
// these calls through them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "client/account.h"
#include "client/errors.h"
#include "client/terms.h"
#include "net/https.h"
#include "net/url.h"

namespace zelk::client {

// A sign-in's answer.
struct Login {
  std::string Token;
  Account User;
  static constexpr auto Fields() {
    using R = Login;
    namespace json = base::json;
    return std::tuple{json::Field("token", &R::Token), json::Field("account", &R::User)};
  }
};

struct API {
  std::string ServerURL;           // https
  std::vector<std::string> Pins;   // certificate pins of the server
  std::string Hostname;            // names this computer when signing in

  // A new HTTP client on the pinned configuration (30 s for a whole request).
  base::Result<net::HTTPClient> httpClient() const;
  // The endpoint path under ServerURL; "server URL must be https://" otherwise.
  base::Result<net::URL> apiURL(std::string_view path) const;

  // Sends body (a record, or nullptr for none) with method to path, with the token as
  // bearer authorization when not empty, and decodes a success answer into result. A
  // failed answer gives ErrBadLogin for 401, else the server's message or the status
  // line. result is left alone on any error.
  template <class Out, class Body = std::nullptr_t>
  base::Error doJSON(const base::Context& ctx, std::string_view method, std::string_view path,
                     const std::string& token, const Body& body, Out& result) const {
    std::optional<std::string> encoded;
    if constexpr (!std::is_same_v<Body, std::nullptr_t>) encoded = base::json::Encode(body);
    auto answer = exchange(ctx, method, path, token, encoded);
    if (!answer.ok()) return answer.err();
    Out decoded{};
    if (base::Error err = decodeAnswer(*answer, decoded)) return err;
    result = std::move(decoded);
    return {};
  }

  // POST "/agent/v1/client/login" with the e-mail, the password and Hostname as label.
  base::Result<Login> SignIn(const base::Context& ctx, const std::string& email, const std::string& password) const;
  // GET "/agent/v1/client/me" with the token: the account it belongs to.
  base::Result<Account> Me(const base::Context& ctx, const std::string& token) const;
  // GET "/agent/v1/terms" (20 s): both text and version, or an error.
  base::Result<Terms> FetchTerms(const base::Context& ctx) const;

 private:
  // The body of a success answer, cut at 64 KiB (with whether it was cut), or the error
  // that the answer or the transport gave.
  struct Answer {
    std::string Body;
    bool Cut = false;
  };
  base::Result<Answer> exchange(const base::Context& ctx, std::string_view method, std::string_view path,
                                const std::string& token, const std::optional<std::string>& body) const;

  template <class T>
  static base::Error decodeAnswer(const Answer& a, T& out) {
    if (base::Error err = base::json::Decode(a.Body, out)) return err;
    return a.Cut ? cutError(a.Body.size()) : base::Error();
  }
  static base::Error cutError(size_t limit);
};

// A transport error of a call to the provider: ErrPinMismatch when the pin check refused
// the server, else err unchanged. (The socket dials map their failures the same way.)
base::Error MapPinFailure(const base::Error& err);

}  // namespace zelk::client
