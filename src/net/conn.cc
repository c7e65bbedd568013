#include "net/conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <mutex>

#include "base/detached.h"
#include "base/duration.h"
#include "net/proxy.h"
#include "net/tls_internal.h"

namespace zelk::net::detail {

namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Coroutines here keep no local references or structured bindings across a suspension
// (GCC 12 can leave them dangling); errors land in a local error_code instead.
auto use(boost::system::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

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
  boost::system::error_code ec;
  co_await http::async_write(sock, req, use(ec));
  if (ec) co_return base::NewError("proxy " + proxy.HostPort() + ": " + ErrorText(ec));

  boost::beast::flat_buffer buf;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body
  co_await http::async_read_header(sock, buf, parser, use(ec));
  if (ec) co_return base::NewError("proxy " + proxy.HostPort() + ": " + ErrorText(ec));
  if (parser.get().result_int() != 200) {
    co_return base::NewError("proxy refused the tunnel to " + target.HostPort() + ": " +
                             std::to_string(parser.get().result_int()) + " " + std::string(parser.get().reason()));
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
    // A library exception must not end the process: it ends op instead, with its text.
    for (;;) {
      try {
        ioc.run();
        break;
      } catch (const std::exception& x) {
        stop(base::NewError(std::string("internal failure: ") + x.what()));
      } catch (...) {
        stop(base::NewError("internal failure"));
      }
    }
  }
  // A cancel that came in as op finished may have posted its handler after run() returned.
  ioc.restart();
  try {
    ioc.poll();
  } catch (...) {
  }
  ioc.restart();
  return stopped ? stopped : result;
}

namespace {

std::mutex hookMu;
std::function<void(const std::string&)>& lookupHook() {
  static auto* hook = new std::function<void(const std::string&)>();  // lookup threads may outlive statics
  return *hook;
}

}  // namespace

void SetLookupHookForTests(std::function<void(const std::string& host)> hook) {
  std::lock_guard lk(hookMu);
  lookupHook() = std::move(hook);
}

// What a lookup's thread and its waiter share.
struct Lookup::Job {
  std::mutex mu;
  bool done = false;
  boost::system::error_code ec;
  asio::detail::addrinfo_type* result = nullptr;
  std::function<void()> wake;  // set while the waiter waits; called under mu
  bool taken = false;          // io_context's thread only: the waiter has resumed

  ~Job() {
    if (result) asio::detail::socket_ops::freeaddrinfo(result);
  }
};

Lookup::~Lookup() {
  if (!job_) return;
  std::lock_guard lk(job_->mu);
  job_->wake = nullptr;  // the io_context may go now: the thread never posts to it again
}

asio::awaitable<base::Error> Lookup::Resolve(std::string host, std::string port, tcp::resolver::results_type& out) {
  auto job = std::make_shared<Job>();
  job_ = job;
  wake_.expires_at(asio::steady_timer::time_point::max());
  job->wake = [job, ex = wake_.get_executor(), timer = &wake_] {
    // The waiter resumed already (cancelled) when taken is set; then the timer may be in other use.
    asio::post(ex, [job, timer] {
      if (!job->taken) timer->cancel();
    });
  };
  base::Error started = base::StartDetached([job, host, port] {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lk(hookMu);
      hook = lookupHook();
    }
    if (hook) hook(host);
    asio::detail::addrinfo_type hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;  // as the library's resolver asks by default
    asio::detail::addrinfo_type* result = nullptr;
    boost::system::error_code ec;
    asio::detail::socket_ops::getaddrinfo(host.c_str(), port.c_str(), hints, &result, ec);
    std::lock_guard lk(job->mu);
    job->done = true;
    job->ec = ec;
    job->result = result;
    if (job->wake) job->wake();
    job->wake = nullptr;
  });
  if (started) {
    job->wake = nullptr;
    co_return base::Wrap(started, "lookup " + host);
  }
  boost::system::error_code ignored;
  co_await wake_.async_wait(use(ignored));
  job->taken = true;
  std::lock_guard lk(job->mu);
  job->wake = nullptr;
  if (!job->done) co_return base::NewError("lookup " + host + ": " + ErrorText(asio::error::operation_aborted));
  if (job->ec) co_return base::NewError("lookup " + host + ": " + ErrorText(job->ec));
  out = tcp::resolver::results_type::create(job->result, host, port);
  co_return base::Error();
}

std::string SNIHost(const URL& target) { return isIP(target.Host) ? "" : target.Host; }

asio::awaitable<base::Error> OpenPinned(TLSStream& stream, Lookup& lookup, const URL& target) {
  auto proxy = ProxyFor(target);
  if (!proxy.ok()) co_return proxy.err();
  std::string host = *proxy ? (*proxy)->Host : target.Host;
  uint16_t port = *proxy ? (*proxy)->Port : target.EffectivePort();

  tcp::resolver::results_type endpoints;
  if (auto e = co_await lookup.Resolve(host, std::to_string(port), endpoints)) co_return e;
  boost::system::error_code ec;
  co_await asio::async_connect(stream.next_layer(), endpoints, use(ec));
  if (ec) {
    co_return base::NewError(std::string(*proxy ? "connect to proxy " : "connect ") + host + ":" +
                             std::to_string(port) + ": " + ErrorText(ec));
  }
  NoInherit(stream.next_layer());
  stream.next_layer().set_option(tcp::no_delay(true), ec);
  if (*proxy) {
    if (auto e = co_await tunnel(stream.next_layer(), **proxy, target)) co_return e;
  }

  co_await stream.async_handshake(asio::ssl::stream_base::client, use(ec));
  if (ec) co_return HandshakeError(stream.native_handle(), ErrorText(ec));
  co_return CheckHandshake(stream.native_handle());
}

}  // namespace zelk::net::detail
