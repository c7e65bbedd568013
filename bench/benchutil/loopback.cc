#include "benchutil/loopback.h"

#include <boost/asio/ip/tcp.hpp>
#include <openssl/ssl.h>

#include "base/context.h"
#include "net/tls.h"
#include "net/url.h"

namespace zelk::benchutil {

namespace asio = boost::asio;

const testutil::Identity& ServerIdentity() {
  static const testutil::Identity id = testutil::NewServerIdentity();
  return id;
}

testutil::TLSServerOptions ServerOptions() { return {ServerIdentity().cert.PEM(), ServerIdentity().key.PEM(), 0, false}; }

RawTLSClient::RawTLSClient(uint16_t port) {
  SSL_CTX_set_min_proto_version(ssl_.native_handle(), TLS1_3_VERSION);
  ssl_.set_verify_mode(asio::ssl::verify_none);
  stream_ = std::make_unique<testutil::TLSStream>(Context, ssl_);
  stream_->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  stream_->next_layer().set_option(asio::ip::tcp::no_delay(true));
  stream_->handshake(asio::ssl::stream_base::client);
}

RawTLSClient::~RawTLSClient() {
  boost::system::error_code ec;
  stream_->next_layer().close(ec);
}

base::Result<std::shared_ptr<net::WebSocket>> DialPinned(const testutil::TLSServer& server, uint64_t read_limit) {
  auto tls = net::TLSConfig({ServerIdentity().key.Pin()});
  if (!tls.ok()) return tls.err();
  auto url = net::ParseURL(server.URL("/agent/v1/ws"));
  if (!url) return base::NewError("bad test server URL");
  url->Scheme = "wss";
  return net::DialWebSocket(base::Background(), *url, *tls, {.ReadLimit = read_limit});
}

}  // namespace zelk::benchutil
