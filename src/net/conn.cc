#include "net/conn.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/duration.h"
#include "net/proxy.h"
#include "net/tls_internal.h"

namespace zelk::net::detail {

namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

bool isIP(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Asks the proxy for a tunnel to target over the connected socket.
asio::awaitable<base::Error> tunnel(tcp::socket& sock, const Proxy& proxy, const URL& target) {
  http::request<http::empty_body> req{http::verb::connect, target.HostPort(), 11};
  req.set(http::field::host, target.HostPort());
  if (!proxy.Authorization.empty()) req.set(http::field::proxy_authorization, proxy.Authorization);
  auto [wec, wn] = co_await http::async_write(sock, req, kUse);
  if (wec) co_return base::NewError("proxy " + proxy.HostPort() + ": " + ErrorText(wec));

  boost::beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body
  auto [rec, rn] = co_await http::async_read_header(sock, buf, parser, kUse);
  if (rec) co_return base::NewError("proxy " + proxy.HostPort() + ": " + ErrorText(rec));
  const auto& res = parser.get();
  if (res.result_int() != 200) {
    co_return base::NewError("proxy refused the tunnel to " + target.HostPort() + ": " +
                             std::to_string(res.result_int()) + " " + std::string(res.reason()));
  }
  // The server speaks only after our handshake starts, so nothing may follow the answer yet.
  if (buf.size() != 0) co_return base::NewError("proxy " + proxy.HostPort() + ": unexpected data after its answer");
  co_return base::Error();
}

}  // namespace

std::string ErrorText(const boost::system::error_code& ec) {
  std::string s = ec.message();
  // OpenSSL texts end in " (SSL routines)"; the library name helps nobody.
  if (auto p = s.find(" (SSL routines)"); p != std::string::npos) s.erase(p);
  return s;
}

base::Error RunUntil(asio::io_context& ioc, const base::Context& ctx, std::chrono::nanoseconds limit,
                     const std::function<void()>& abort, asio::awaitable<base::Error> op) {
  if (auto e = ctx.Err()) return e;
  bool finished = false;
  base::Error result, stopped;
  asio::steady_timer timer(ioc, limit);
  asio::co_spawn(ioc, std::move(op), [&](std::exception_ptr ex, base::Error e) {
    finished = true;
    timer.cancel();
    if (!ex) {
      result = std::move(e);
      return;
    }
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& x) {
      result = base::NewError(x.what());
    } catch (...) {
      result = base::NewError("unknown failure");
    }
  });
  auto stop = [&](base::Error why) {
    if (finished || stopped) return;
    stopped = std::move(why);
    abort();
  };
  timer.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) stop(base::NewError("timed out after " + base::FormatDuration(limit)));
  });
  {
    base::Registration reg = ctx.OnDone([&] { asio::post(ioc, [&] { stop(ctx.Err()); }); });
    ioc.run();
  }
  // A cancel that came in as op finished may have posted its handler after run() returned.
  ioc.restart();
  ioc.poll();
  ioc.restart();
  return stopped ? stopped : result;
}

std::string SNIHost(const URL& target) { return isIP(target.Host) ? "" : target.Host; }

asio::awaitable<base::Error> OpenPinned(TLSStream& stream, tcp::resolver& resolver, const URL& target) {
  auto proxy = ProxyFor(target);
  if (!proxy.ok()) co_return proxy.err();
  std::string host = *proxy ? (*proxy)->Host : target.Host;
  uint16_t port = *proxy ? (*proxy)->Port : target.EffectivePort();

  auto [lec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kUse);
  if (lec) co_return base::NewError("lookup " + host + ": " + ErrorText(lec));
  auto& sock = stream.next_layer();
  auto [cec, ep] = co_await asio::async_connect(sock, endpoints, kUse);
  if (cec) {
    co_return base::NewError(std::string(*proxy ? "connect to proxy " : "connect ") + host + ":" +
                             std::to_string(port) + ": " + ErrorText(cec));
  }
  sock.set_option(tcp::no_delay(true));
  if (*proxy) {
    if (auto e = co_await tunnel(sock, **proxy, target)) co_return e;
  }

  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kUse);
  if (hec) co_return HandshakeError(stream.native_handle(), ErrorText(hec));
  co_return CheckHandshake(stream.native_handle());
}

}  // namespace zelk::net::detail
