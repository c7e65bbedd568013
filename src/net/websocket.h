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
#include <cstddef>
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
constexpr int kCloseGoingAway = 1001;  // this side is ending (the program stops) and may come back
// How long a closing handshake waits for the messages ahead of it and the peer's answer.
constexpr std::chrono::seconds kCloseWait{5};
// What QueueBinary lets wait for the wire before its caller waits: enough for the
// connection's thread to go on writing while the sender prepares the next messages.
constexpr size_t kQueuedBytes = 1 << 20;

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

  // A stream of binary messages from one sender (a file download), without a round trip
  // per message. QueueBinary takes data over and returns at once while the connection
  // holds less than kQueuedBytes of such messages not yet on the wire; otherwise it waits
  // for room until ctx ends or allowance passes, and then the message is not sent (the
  // error says why). A message taken over must be on the wire within allowance of its
  // turn (next in line, when a WriteBinary caller is answered) and by ctx's deadline, or
  // the connection closes. Messages written with WriteText or WriteBinary meanwhile go
  // ahead of the stream's messages that have not begun (a download must not hold up
  // chat or command output); the closing handshake follows them all. A failure after a
  // message was taken over fails the calls that follow; Flush waits until every message
  // taken over before it is on the wire, so a stream's end is known sent (and a message
  // that must follow the stream is written after it).
  virtual base::Error QueueBinary(const base::Context& ctx, std::chrono::nanoseconds allowance, std::string data) = 0;
  virtual base::Error Flush(const base::Context& ctx) = 0;
  // An empty buffer for the next QueueBinary, with the memory of a message already sent
  // when there is one: a stream's messages are all about the same size.
  virtual std::string Buffer() = 0;
  // The bytes of QueueBinary messages not yet on the wire, and those the system
  // holds for the connection that still wait: not sent (kept small: on Linux a
  // write waits once about 16 KiB are unsent) or queued on the path.
  virtual uint64_t Unsent() = 0;

  // The closing handshake with code and reason after the messages already written,
  // and then TLS's close_notify, waiting wait at most: then the connection is dropped.
  virtual base::Error Close(int code, std::string_view reason, std::chrono::nanoseconds wait = kCloseWait) = 0;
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
