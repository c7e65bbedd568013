// HTTPS requests to the provider: HTTP/1.1 over the pinned TLS configuration, a new
// connection for every request, the proxy from the environment, and one time limit
// covering connecting, the handshake, sending and reading the whole answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/tls.h"
#include "net/url.h"

namespace zelk::net {

struct Request {
  std::string Method;  // "GET", "POST", …
  URL Url;             // https
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;  // sent with a Content-Length when not empty
};

struct Response {
  int Status = 0;
  std::string Reason;  // the reason phrase as received
  std::string Body;    // at most the body limit
  bool BodyCut = false;  // the body was longer than the limit

  // Code and reason phrase: "404 Not Found".
  std::string StatusLine() const;
};

class HTTPClient {
 public:
  HTTPClient(TLSClientConfig tls, std::chrono::nanoseconds timeout) : tls_(std::move(tls)), timeout_(timeout) {}

  // Sends req and reads the answer, keeping at most bodyLimit bytes of its body (the rest
  // is not read). Transport failures read "METHOD url: reason"; a failed pin check keeps
  // its own text (and identity) after that prefix.
  base::Result<Response> Do(const base::Context& ctx, const Request& req, size_t bodyLimit) const;

 private:
  TLSClientConfig tls_;
  std::chrono::nanoseconds timeout_;
};

}  // namespace zelk::net
