#include "net/https.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "net/conn.h"
#include "net/tls_internal.h"

namespace zelk::net {

namespace {

namespace http = boost::beast::http;
namespace asio = boost::asio;
// No local references or structured bindings across a suspension (GCC 12 can leave them dangling).
auto use(boost::system::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }
constexpr uint32_t kHeaderLimit = 64 * 1024;

asio::awaitable<base::Error> exchange(detail::TLSStream& stream, detail::Lookup& lookup,
                                      const Request& req, size_t limit, Response& out) {
  if (auto e = co_await detail::OpenPinned(stream, lookup, req.Url)) co_return e;

  http::request<http::string_body> msg;
  msg.method_string(req.Method);
  msg.target(req.Url.Target());
  msg.version(11);
  msg.set(http::field::host, req.Url.HostHeader());
  msg.set(http::field::connection, "close");
  for (const auto& h : req.Headers) msg.set(h.first, h.second);
  if (!req.Body.empty()) msg.body() = req.Body;
  msg.prepare_payload();
  boost::system::error_code ec;
  co_await http::async_write(stream, msg, use(ec));
  if (ec) co_return base::NewError("send request: " + detail::ErrorText(ec));

  // The body goes into a buffer of the caller's limit and one byte more: a server's
  // Content-Length never decides how much memory is taken, and the extra byte tells a
  // body that was cut from one that fitted exactly.
  boost::beast::flat_buffer buf;
  http::response_parser<http::buffer_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // cut below instead of failing
  co_await http::async_read_header(stream, buf, parser, use(ec));
  if (ec) co_return base::NewError("read answer: " + detail::ErrorText(ec));
  std::string body(limit + 1, '\0');
  size_t got = 0;
  while (!parser.is_done() && got <= limit) {
    parser.get().body().data = body.data() + got;
    parser.get().body().size = body.size() - got;
    co_await http::async_read(stream, buf, parser, use(ec));
    got = body.size() - parser.get().body().size;
    if (ec == http::error::need_buffer) continue;  // the buffer is full: the loop ends
    if (ec) co_return base::NewError("read answer: " + detail::ErrorText(ec));
  }
  out.Status = static_cast<int>(parser.get().result_int());
  out.Reason = std::string(parser.get().reason());
  body.resize(got);
  if (body.size() > limit) {
    body.resize(limit);
    out.BodyCut = true;
  }
  out.Body = std::move(body);
  co_return base::Error();
}

}  // namespace

std::string Response::StatusLine() const {
  return Reason.empty() ? std::to_string(Status) : std::to_string(Status) + " " + Reason;
}

base::Result<Response> HTTPClient::Do(const base::Context& ctx, const Request& req, size_t bodyLimit) const {
  std::string what = req.Method + " " + req.Url.Redacted();
  if (req.Url.Scheme != "https") return base::NewError(what + ": not an https URL");
  auto ssl = detail::NewPinnedSSL(tls_, detail::SNIHost(req.Url));
  if (!ssl.ok()) return base::Wrap(ssl.err(), what);

  asio::io_context ioc;
  detail::TLSStream stream(asio::ip::tcp::socket(ioc), *ssl);
  detail::Lookup lookup(ioc);
  Response out;
  auto abort = [&] {
    lookup.Cancel();
    boost::system::error_code ignored;
    stream.next_layer().close(ignored);
  };
  base::Error err = detail::RunUntil(ioc, ctx, timeout_, abort, exchange(stream, lookup, req, bodyLimit, out));
  if (err) return base::Wrap(err, what);
  return out;
}

}  // namespace zelk::net
