// WebSocket connections to the provider over the pinned TLS configuration. Every call
// blocks until done or until its context ends; a context that ends while its read is
// under way closes the connection (a message half read cannot be taken back). Any number
// of threads may write at once: each message goes out whole, one after another. A write
// copies its message and returns once the message is on the wire or next in line (like a
// socket buffer of one message); a message not sent by its caller's deadline closes the
// connection, and a failure after the write returned fails the calls that follow. One
// thread reads at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/tls.h"
#include "net/url.h"

namespace zelk::net {

constexpr int kCloseNormal = 1000;

struct Message {
  bool Binary = false;
  std::string Data;
};

// The server answered the opening handshake with another status than 101.
struct UpgradeRefused {
  int Status = 0;
  std::string StatusLine;  // "403 Forbidden"
  std::string Text() const { return "websocket upgrade refused: " + StatusLine; }
};

// The peer closed the connection with a close message.
struct ClosedByPeer {
  int Code = 0;
  std::string Reason;
  std::string Text() const;
};

extern const base::Error ErrWebSocketClosed;  // "websocket closed": closed on this side

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  virtual base::Result<Message> Read(const base::Context& ctx) = 0;
  virtual base::Error WriteText(const base::Context& ctx, std::string_view text) = 0;
  virtual base::Error WriteBinary(const base::Context& ctx, std::string_view data) = 0;
  // The closing handshake with code and reason after the messages already written,
  // waiting a few seconds at most.
  virtual base::Error Close(int code, std::string_view reason) = 0;
  // Drops the connection at once, without a closing handshake; pending calls fail.
  virtual void CloseNow() = 0;
};

struct WebSocketOptions {
  std::chrono::nanoseconds HandshakeTimeout = std::chrono::seconds(20);  // the whole opening handshake
  uint64_t ReadLimit = 32768;  // larger incoming messages fail the read and end the connection
};

// Opens a WebSocket to url (wss or https) with the pinned configuration, through the proxy
// that the environment names. No subprotocol, no compression, no extra headers. A refused
// upgrade carries UpgradeRefused; a failed pin check keeps its own text (and identity).
base::Result<std::shared_ptr<WebSocket>> DialWebSocket(const base::Context& ctx, const URL& url,
                                                       const TLSClientConfig& tls, const WebSocketOptions& opts = {});

}  // namespace zelk::net
