#include "provider/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/base64.h"

namespace zelk::provider::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

struct WSClient::Impl {
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  beast::flat_buffer buf;

  // Runs the operation that start began until it completes or timeout passes; a late
  // operation is ended by closing the socket. True when it completed in time.
  template <class Start>
  bool run(Start start, milliseconds timeout) {
    bool done = false;
    start(done);
    ioc.restart();
    ioc.run_for(timeout);
    if (done) return true;
    beast::get_lowest_layer(*ws).close();
    ioc.restart();
    ioc.run();
    return false;
  }
};

namespace {

constexpr milliseconds kDialTimeout{5000};

std::string peerPin(SSL* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (!cert) return "";
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (n <= 0) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der, static_cast<size_t>(n), digest, &len, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  return base::Base64Encode(std::string_view(reinterpret_cast<char*>(digest), len));
}

}  // namespace

WSClient::WSClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WSClient::~WSClient() = default;

std::unique_ptr<WSClient> WSClient::Dial(uint16_t port, const DialOptions& opts, std::string* error, int* status) {
  auto im = std::make_unique<Impl>();
  SSL_CTX* ctx = im->tls.native_handle();
  if (opts.OnlyTLS12) {
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  } else {
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  }
  // The server's certificate is self-signed: it is checked by its pin below.
  im->tls.set_verify_mode(asio::ssl::verify_none);
  im->ws.emplace(im->ioc, im->tls);
  auto& ws = *im->ws;

  error_code ec;
  bool ok = im->run(
      [&](bool& done) {
        beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                  [&](const error_code& e) {
                                                    ec = e;
                                                    done = true;
                                                  });
      },
      kDialTimeout);
  if (ok && !ec) {
    ok = im->run(
        [&](bool& done) {
          ws.next_layer().async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
            ec = e;
            done = true;
          });
        },
        kDialTimeout);
  }
  if (!ok || ec) {
    *error = ok ? "connect/TLS: " + ec.message() : "connect/TLS: timed out";
    return nullptr;
  }
  if (std::string pin = peerPin(ws.next_layer().native_handle()); pin != opts.Pin) {
    *error = "pin mismatch: server key " + pin;
    return nullptr;
  }
  websocket::response_type res;
  ok = im->run(
      [&](bool& done) {
        ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), opts.Target, [&](const error_code& e) {
          ec = e;
          done = true;
        });
      },
      kDialTimeout);
  if (!ok || ec) {
    *error = ok ? "upgrade: " + ec.message() : "upgrade: timed out";
    if (status) *status = static_cast<int>(res.result_int());
    return nullptr;
  }
  return std::unique_ptr<WSClient>(new WSClient(std::move(im)));
}

bool WSClient::WriteText(std::string_view text) {
  error_code ec;
  impl_->ws->text(true);
  bool ok = impl_->run(
      [&](bool& done) {
        impl_->ws->async_write(asio::buffer(text), [&](const error_code& e, size_t) {
          ec = e;
          done = true;
        });
      },
      kDialTimeout);
  return ok && !ec;
}

bool WSClient::WriteBinary(std::string_view data) {
  error_code ec;
  impl_->ws->binary(true);
  bool ok = impl_->run(
      [&](bool& done) {
        impl_->ws->async_write(asio::buffer(data), [&](const error_code& e, size_t) {
          ec = e;
          done = true;
        });
      },
      kDialTimeout);
  return ok && !ec;
}

std::optional<WSClient::Frame> WSClient::Read(milliseconds timeout, End* end) {
  error_code ec;
  bool ok = impl_->run(
      [&](bool& done) {
        impl_->ws->async_read(impl_->buf, [&](const error_code& e, size_t) {
          ec = e;
          done = true;
        });
      },
      timeout);
  End why;
  if (!ok) {
    why.TimedOut = true;
  } else if (ec == websocket::error::closed) {
    why.CloseFrame = true;
    why.Code = impl_->ws->reason().code;
    why.Reason = impl_->ws->reason().reason.c_str();
  } else if (ec) {
    why.Error = ec.message();
  } else {
    Frame f{impl_->ws->got_binary(), beast::buffers_to_string(impl_->buf.data())};
    impl_->buf.consume(impl_->buf.size());
    return f;
  }
  if (end) *end = why;
  return std::nullopt;
}

std::optional<std::string> WSClient::ReadText(milliseconds timeout) {
  auto f = Read(timeout);
  if (!f || f->Binary) return std::nullopt;
  return f->Data;
}

bool WSClient::Close(int code, std::string_view reason) {
  error_code ec;
  websocket::close_reason cr;
  cr.code = static_cast<uint16_t>(code);
  cr.reason.assign(reason.data(), reason.size());
  bool ok = impl_->run(
      [&](bool& done) {
        impl_->ws->async_close(cr, [&](const error_code& e) {
          ec = e;
          done = true;
        });
      },
      kDialTimeout);
  return ok && !ec;
}

std::string WSClient::TLSVersion() const { return SSL_get_version(impl_->ws->next_layer().native_handle()); }

}  // namespace zelk::provider::test
