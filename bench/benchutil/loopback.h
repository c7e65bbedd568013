// Loopback TLS for benchmarks: one server identity for the whole program, a bare TLS 1.3
// client as the baseline (no pin check, no WebSocket framing), and our pinned WebSocket
// client dialled to a test server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "net/websocket.h"
#include "testutil/certs.h"
#include "testutil/tls_server.h"

namespace zelk::benchutil {

// Made once: key generation is not what the benchmarks measure.
const testutil::Identity& ServerIdentity();
testutil::TLSServerOptions ServerOptions();

// A TLS 1.3 connection to 127.0.0.1:port with Nagle off, handshake done. Blocking and
// asynchronous calls both run on Context.
class RawTLSClient {
 public:
  explicit RawTLSClient(uint16_t port);
  ~RawTLSClient();
  RawTLSClient(const RawTLSClient&) = delete;
  RawTLSClient& operator=(const RawTLSClient&) = delete;

  boost::asio::io_context Context;
  testutil::TLSStream& Stream() { return *stream_; }

 private:
  boost::asio::ssl::context ssl_{boost::asio::ssl::context::tls_client};
  std::unique_ptr<testutil::TLSStream> stream_;
};

// Our WebSocket client, pinned to ServerIdentity, on server's "/agent/v1/ws".
base::Result<std::shared_ptr<net::WebSocket>> DialPinned(const testutil::TLSServer& server, uint64_t read_limit);

}  // namespace zelk::benchutil
