#include "client/terms.h"

#include <chrono>

#include "client/api.h"
#include "net/tls.h"

namespace zelk::client {

namespace {

constexpr auto kTermsTimeout = std::chrono::seconds(20);
constexpr size_t kTermsLimit = 128 * 1024;

}  // namespace

base::Result<Terms> API::FetchTerms(const base::Context& ctx) const {
  auto tls = net::TLSConfig(Pins);
  if (!tls.ok()) return tls.err();
  auto url = apiURL("/agent/v1/terms");
  if (!url.ok()) return url.err();

  auto res = net::HTTPClient(*tls, kTermsTimeout).Do(ctx, net::Request{"GET", *url, {}, ""}, kTermsLimit);
  if (!res.ok()) return MapPinFailure(res.err());
  if (res->Status != 200) return base::NewError("server returned " + res->StatusLine());

  Terms terms;
  if (base::Error err = decodeAnswer(Answer{std::move(res->Body), res->BodyCut}, terms)) return err;
  if (terms.Text.empty() || terms.Version.empty()) return base::NewError("server sent no terms");
  return terms;
}

}  // namespace zelk::client
