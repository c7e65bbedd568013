#include "testutil/connect_proxy.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <memory>

namespace zelk::testutil {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// No structured bindings or local references across a suspension (GCC 12 can leave them dangling).
auto use(boost::system::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  char buf[16384];
  boost::system::error_code ec;
  for (;;) {
    size_t n = co_await from->async_read_some(asio::buffer(buf), use(ec));
    if (ec) break;
    co_await asio::async_write(*to, asio::buffer(buf, n), use(ec));
    if (ec) break;
  }
  boost::system::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> reply(tcp::socket& sock, http::status status) {
  http::response<http::empty_body> res{status, 11};
  if (status == http::status::proxy_authentication_required) res.set(http::field::proxy_authenticate, "Basic");
  res.keep_alive(false);
  boost::system::error_code ec;
  co_await http::async_write(sock, res, use(ec));
}

}  // namespace

struct ProxySession {
  static asio::awaitable<void> Run(ConnectProxy* p, std::shared_ptr<tcp::socket> client) {
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    co_await http::async_read(*client, buf, req, use(ec));
    if (ec) co_return;
    std::string auth(req[http::field::proxy_authorization]);
    std::string target(req.target());
    {
      std::lock_guard lk(p->mu_);
      p->seen_.push_back({target, auth});
    }
    if (req.method() != http::verb::connect) {
      co_await reply(*client, http::status::method_not_allowed);
      co_return;
    }
    if (!p->required_.empty() && auth != p->required_) {
      co_await reply(*client, http::status::proxy_authentication_required);
      co_return;
    }
    auto upstream = std::make_shared<tcp::socket>(client->get_executor());
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                     static_cast<uint16_t>(std::stoi(target.substr(target.rfind(':') + 1))));
    co_await upstream->async_connect(ep, use(ec));
    if (ec) {
      co_await reply(*client, http::status::bad_gateway);
      co_return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(ok), use(ec));
    if (ec) co_return;
    if (buf.size() > 0) co_await asio::async_write(*upstream, buf.data(), use(ec));
    asio::co_spawn(client->get_executor(), pipe(client, upstream), asio::detached);
    asio::co_spawn(client->get_executor(), pipe(upstream, client), asio::detached);
  }

  static asio::awaitable<void> Accept(ConnectProxy* p) {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(p->ioc_);
      boost::system::error_code ec;
      co_await p->acceptor_.async_accept(*sock, use(ec));
      if (ec) co_return;
      asio::co_spawn(p->ioc_, Run(p, sock), asio::detached);
    }
  }
};

ConnectProxy::ConnectProxy(std::string requiredAuthorization)
    : acceptor_(ioc_), required_(std::move(requiredAuthorization)) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(ioc_, ProxySession::Accept(this), asio::detached);
  thread_ = std::thread([this] { ioc_.run(); });
}

ConnectProxy::~ConnectProxy() {
  ioc_.stop();
  thread_.join();
}

std::string ConnectProxy::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ConnectProxy::Seen> ConnectProxy::Requests() const {
  std::lock_guard lk(mu_);
  return seen_;
}

}  // namespace zelk::testutil
