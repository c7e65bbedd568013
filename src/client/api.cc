#include "client/api.h"

#include <chrono>

#include "net/tls.h"

namespace zelk::client {

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr size_t kAnswerLimit = 64 * 1024;

// The body of an answer that is not a success: {"error": {"code": …, "message": …}}.
struct ErrorAnswer {
  struct Detail {
    std::string Code;
    std::string Message;
    static constexpr auto Fields() {
      using R = Detail;
      namespace json = base::json;
      return std::tuple{json::Field("code", &R::Code), json::Field("message", &R::Message)};
    }
  };
  Detail Error;
  static constexpr auto Fields() {
    using R = ErrorAnswer;
    namespace json = base::json;
    return std::tuple{json::Field("error", &R::Error)};
  }
};

}  // namespace

base::Error MapPinFailure(const base::Error& err) {
  if (err && err.Text().find("does not match pinned key") != std::string::npos) return ErrPinMismatch;
  return err;
}

base::Result<net::HTTPClient> API::httpClient() const {
  auto tls = net::TLSConfig(Pins);
  if (!tls.ok()) return tls.err();
  return net::HTTPClient(*tls, kRequestTimeout);
}

base::Result<net::URL> API::apiURL(std::string_view path) const { return net::EndpointURL(ServerURL, path); }

base::Error API::cutError(size_t limit) {
  return base::NewError("answer longer than " + std::to_string(limit) + " bytes");
}

base::Result<API::Answer> API::exchange(const base::Context& ctx, std::string_view method, std::string_view path,
                                        const std::string& token, const std::optional<std::string>& body) const {
  auto client = httpClient();
  if (!client.ok()) return client.err();
  auto url = apiURL(path);
  if (!url.ok()) return url.err();

  net::Request req{std::string(method), *url, {}, ""};
  if (body) {
    req.Headers.emplace_back("Content-Type", "application/json");
    req.Body = *body;
  }
  if (!token.empty()) req.Headers.emplace_back("Authorization", "Bearer " + token);
  auto res = client->Do(ctx, req, kAnswerLimit);
  if (!res.ok()) return MapPinFailure(res.err());

  if (res->Status < 300) return Answer{std::move(res->Body), res->BodyCut};
  ErrorAnswer e;
  (void)base::json::Decode(res->Body, e);  // a body that does not decode leaves the message empty
  if (res->Status == 401) return base::Error::Record(ErrBadLogin{e.Error.Message});
  return base::NewError(e.Error.Message.empty() ? res->StatusLine() : e.Error.Message);
}

}  // namespace zelk::client
