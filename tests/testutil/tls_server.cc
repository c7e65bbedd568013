#include "testutil/tls_server.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#ifdef _WIN32
#include <winsock2.h>
#define SHUT_RDWR SD_BOTH
#else
#include <sys/socket.h>
#endif

#include "testutil/certs.h"

namespace zelk::testutil {

namespace asio = boost::asio;
using asio::ip::tcp;

TLSServer::TLSServer(TLSServerOptions opts, Handler handler)
    : ctx_(asio::ssl::context::tls_server), acceptor_(ioc_), handler_(std::move(handler)) {
  ctx_.use_certificate_chain(asio::buffer(opts.ChainPEM));
  ctx_.use_private_key(asio::buffer(opts.KeyPEM), asio::ssl::context::pem);
  if (opts.MaxVersion != 0) SSL_CTX_set_max_proto_version(ctx_.native_handle(), opts.MaxVersion);
  if (opts.RequestClientCert) {
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    ctx_.set_verify_callback([](bool, asio::ssl::verify_context&) { return true; });
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { acceptLoop(); });
}

TLSServer::~TLSServer() { Stop(); }

std::string TLSServer::URL(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TLSServer::ClientCertPins() const {
  std::lock_guard lk(mu_);
  return clientPins_;
}

void TLSServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
#ifndef _WIN32
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
#endif
    for (auto fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
#ifdef _WIN32
  // A listening socket cannot be shut down on Windows: a connection of our own wakes the
  // blocked accept, which then sees stopped_.
  {
    tcp::socket wake(ioc_);
    boost::system::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
#endif
  acceptor_thread_.join();
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void TLSServer::acceptLoop() {
  for (;;) {
    tcp::socket sock(ioc_);
    boost::system::error_code ec;
    acceptor_.accept(sock, ec);
    std::lock_guard lk(mu_);
    if (ec || stopped_) return;
    open_.insert(sock.native_handle());
    threads_.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
  }
}

void TLSServer::serve(tcp::socket sock) {
  auto fd = sock.native_handle();
  TLSStream stream(std::move(sock), ctx_);
  boost::system::error_code ec;
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (!ec) {
    handshakes_++;
    if (X509* peer = SSL_get0_peer_certificate(stream.native_handle())) {
      EVP_PKEY* pk = X509_get_pubkey(peer);
      std::lock_guard lk(mu_);
      clientPins_.push_back(Key{std::shared_ptr<EVP_PKEY>(pk, EVP_PKEY_free)}.Pin());
    }
    try {
      handler_(stream);
    } catch (const std::exception&) {
      // The client went away or the test stopped the server.
    }
  }
  std::lock_guard lk(mu_);
  open_.erase(fd);
  stream.next_layer().close(ec);
}

HTTPResponse MakeResponse(int status, std::string body, const std::string& contentType) {
  HTTPResponse res{static_cast<http::status>(status), 11};
  if (!contentType.empty()) res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

TLSServer::Handler ServeHTTP(std::function<HTTPResponse(const HTTPRequest&)> fn) {
  return [fn = std::move(fn)](TLSStream& stream) {
    boost::beast::flat_buffer buf;
    HTTPRequest req;
    http::read(stream, buf, req);
    HTTPResponse res = fn(req);
    res.keep_alive(false);
    http::write(stream, res);
    boost::system::error_code ec;
    stream.shutdown(ec);
  };
}

TLSServer::Handler ServeWebSocket(std::function<void(WSStream&)> fn) {
  return [fn = std::move(fn)](TLSStream& stream) {
    WSStream ws(stream);
    ws.accept();
    fn(ws);
  };
}

}  // namespace zelk::testutil
