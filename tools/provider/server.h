// The provider's side of the session socket: a WebSocket-over-TLS 1.3 server on
// 127.0.0.1 that accepts agents on "/agent/v1/ws" (under any path prefix), checks the
// signed hello, answers it, and records everything the agent sends with its arrival time.
// Every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proto/envelope.h"
#include "proto/messages.h"
#include "provider/identity.h"
#include "provider/messages.h"
#include "provider/socket.h"

namespace zelk::provider {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The path of the agents' session socket; the request target must end with it.
inline constexpr std::string_view kAgentSocketPath = "/agent/v1/ws";

// One message from the agent.
struct Received {
  bool Binary = false;
  std::string Raw;          // the message as it came
  proto::Envelope Env;      // text messages that decode as an envelope
  std::string DecodeError;  // why a text message did not decode; empty otherwise
  Clock::time_point At;     // when it arrived

  bool Decoded() const { return !Binary && DecodeError.empty(); }
  // The envelope's payload as T.
  template <class T>
  base::Result<T> Payload() const {
    if (!Decoded()) return base::NewError(Binary ? "binary message" : "not an envelope: " + DecodeError);
    T out{};
    if (base::Error err = Env.Decode(out)) return err;
    return out;
  }
};

// One agent connection that completed the WebSocket upgrade.
class AgentConn {
 public:
  virtual ~AgentConn() = default;

  // The hello as received; HasHello is false when the connection ended before one came
  // or the first message was no hello (then answered with "error" "bad_hello" and closed).
  virtual bool HasHello() const = 0;
  virtual const proto::Hello& Hello() const = 0;
  // The hello's signature verified. A bad one is answered with "error" "bad_signature"
  // and the connection is closed with status 1008.
  virtual bool SignatureValid() const = 0;
  // The first answer sent to the hello, if any.
  virtual std::optional<proto::Envelope> Answer() const = 0;
  // The session id of a "hello_ok" answer; empty otherwise.
  virtual std::string SID() const = 0;
  // The request target of the upgrade, query included.
  virtual std::string Target() const = 0;
  // The agent's IP address as text.
  virtual std::string RemoteAddress() const = 0;

  // Writes one message and waits until it is on the wire (10 seconds at most).
  virtual base::Error Send(const proto::Envelope& env) = 0;
  virtual base::Error SendRaw(std::string_view text) = 0;  // any text, also malformed
  virtual base::Error SendBinary(std::string_view data) = 0;

  // Queue a message and return at once, from any thread (the event-driven use of the
  // dev server, whose handlers run on the server's thread and must not wait): it goes
  // out after everything queued before it. Buffered is what is queued and not yet written.
  virtual void PostRaw(std::string text) = 0;
  virtual void PostBinary(std::string data) = 0;
  void Post(const proto::Envelope& env) { PostRaw(proto::EncodeEnvelope(env)); }
  virtual uint64_t Buffered() const = 0;
  // Flow control for observed connections: no message is read from the agent between
  // PauseReading and ResumeReading (server's thread only).
  virtual void PauseReading() = 0;
  virtual void ResumeReading() = 0;

  // Sends a technician's message with the session's id and the server's next message
  // number; returns that number (to match a reply's reply_to).
  template <class T>
  base::Result<uint64_t> SendTech(std::string_view type, const T& payload) {
    return sendNumbered(Msg(type, SID(), payload));
  }
  base::Result<uint64_t> SendTech(std::string_view type) { return sendNumbered(Msg(type, SID())); }

  // Messages after the hello, oldest first. Each Next* call takes the first message it
  // matches that no Next* call has taken yet, waiting up to timeout; it returns nothing
  // at once when the connection has ended and no such message is left.
  virtual std::optional<Received> NextWhere(std::function<bool(const Received&)> match, milliseconds timeout) = 0;
  // The next message, heartbeats left aside unless asked for.
  std::optional<Received> Next(milliseconds timeout, bool heartbeats = false);
  // The next envelope of the given type (other messages stay for later calls).
  std::optional<Received> NextOfType(std::string_view type, milliseconds timeout);
  // The next envelope answering message number id.
  std::optional<Received> NextReplyTo(uint64_t id, milliseconds timeout);
  // Everything received, the hello first, taken or not.
  virtual std::vector<Received> All() const = 0;

  // The closing handshake with status and reason, after the messages already sent; the
  // connection ends when the agent answers it, or 10 seconds later. Returns at once.
  virtual void Close(int code, std::string reason) = 0;
  // Cuts the connection without a closing handshake, like a lost network. Returns at once.
  virtual void Drop() = 0;

  // Waits until the connection has ended (either side, any way); true when it has.
  virtual bool WaitClosed(milliseconds timeout) = 0;
  // Status and reason of the agent's close message; empty when it sent none.
  virtual std::optional<int> CloseCode() const = 0;
  virtual std::string CloseReason() const = 0;
  // When the connection ended; empty while open.
  virtual std::optional<Clock::time_point> ClosedAt() const = 0;

 protected:
  virtual base::Result<uint64_t> sendNumbered(proto::Envelope env) = 0;
};

// The event-driven use of the server (the dev server) instead of the recording one (the
// tests): agents' messages go to an observer and are not kept. Every call comes on the
// server's thread and must return promptly.
class AgentObserver {
 public:
  virtual ~AgentObserver() = default;
  struct Verdict {
    std::optional<proto::Envelope> Answer;  // sent first; none: no answer
    bool Close = false;                     // then the closing handshake (status 1008)
  };
  // A hello whose signature verified.
  virtual Verdict OnHello(const std::shared_ptr<AgentConn>& conn, const proto::Hello& hello) = 0;
  // Every message after the hello, in arrival order.
  virtual void OnMessage(const std::shared_ptr<AgentConn>& conn, const Received& msg) = 0;
  // Everything queued for the agent has been written.
  virtual void OnDrained(const std::shared_ptr<AgentConn>&) {}
  // The connection of an earlier OnHello has ended.
  virtual void OnClosed(const std::shared_ptr<AgentConn>& conn) = 0;
};

struct ServerOptions {
  // The certificate and key to serve; a fresh self-signed identity when absent.
  std::optional<TLSIdentity> Identity;
  // The IPv4 or IPv6 address to listen on.
  std::string Address = "127.0.0.1";
  // The port; 0 picks a free one. Set it to start again where a stopped server listened
  // (with the same Identity, agents reconnect to it unchanged).
  uint16_t Port = 0;
  // The largest message an agent may send; 0: 64 MiB.
  uint64_t ReadLimit = 0;
  // When set, agents' connections are observed instead of recorded: NextConn hands out
  // nothing and OnHello's handler is not used.
  std::shared_ptr<AgentObserver> Observer;
  // Ask TLS clients for a certificate (any is accepted; the handlers judge it by
  // HTTPRequest::ClientCertPEM and Socket::ClientCertPEM). Enrolled devices need it.
  // Clients that offer ALPN (browsers) are not asked.
  bool AskClientCert = false;
  // Connections held at once from one source address, and in all. Over a cap a new
  // connection is answered 503 with a clear error (a few at a time), or closed at once.
  int MaxConnsPerAddress = 64;
  int MaxConns = 900;
  // The time an agent has after the upgrade to send its hello.
  milliseconds HelloTimeout{10000};
};

// Answers a verified hello with the returned envelope ("hello_ok" or "error"), or not at all.
using HelloHandler = std::function<std::optional<proto::Envelope>(const proto::Hello&)>;

// A plain HTTPS request to any path but the session socket's (the provider's API).
struct HTTPRequest {
  std::string Method;
  std::string Target;         // path and query
  std::string Authorization;  // the header's value, empty when absent
  std::string Body;
  std::string Remote;  // the client's IP address
  std::string ClientCertPEM = {};  // the client's TLS certificate; empty without one
  std::string ContentType = {};    // the header's value, empty when absent
};
struct HTTPResponse {
  int Status = 404;
  std::string Body = "not found\n";
  std::string ContentType = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> Headers = {};  // more header fields
};
// A JSON answer with the given status.
HTTPResponse JSONResponse(int status, std::string body);
using HTTPHandler = std::function<HTTPResponse(const HTTPRequest&)>;
// Sends the answer to a request; may be called from any thread, once.
using HTTPResponder = std::function<void(HTTPResponse)>;
// A handler that may answer later, after work off the server's thread.
using AsyncHTTPHandler = std::function<void(const HTTPRequest&, HTTPResponder respond)>;

class Server {
 public:
  static base::Result<std::unique_ptr<Server>> Start(ServerOptions opts = {});
  virtual ~Server() = default;

  virtual std::string URL() const = 0;  // "https://ADDRESS:PORT"
  virtual uint16_t Port() const = 0;
  virtual std::string Pin() const = 0;  // SPKI SHA-256 pin of the served certificate
  virtual const TLSIdentity& Identity() const = 0;

  // The agent connections in the order of their upgrade, each once its hello is
  // answered (or it ended without one); waits up to timeout for the next.
  virtual std::shared_ptr<AgentConn> NextConn(milliseconds timeout) = 0;
  // Connections upgraded to WebSocket so far.
  virtual int ConnCount() const = 0;
  // Arrival times of every TCP connection, refused and dropped ones included.
  virtual std::vector<Clock::time_point> Attempts() const = 0;

  // Replaces the hello answer; an empty handler restores DefaultHelloAnswer. Runs on
  // the server's thread: it must return promptly and not call into the server.
  virtual void OnHello(HelloHandler handler) = 0;
  // Answers the requests to other paths than the session socket's; without a handler
  // they get 404. Runs on the server's thread, like OnHello's handler.
  virtual void OnRequest(HTTPHandler handler) = 0;
  // The same for a handler that answers later; it takes the place of OnRequest's.
  virtual void OnRequestAsync(AsyncHTTPHandler handler) = 0;
  // Answers upgrade requests with this HTTP status instead of accepting them; 0 accepts again.
  virtual void RefuseUpgrades(int status) = 0;
  // Closes new TCP connections at once, before TLS; false accepts again.
  virtual void DropConnections(bool drop) = 0;
  // Takes the next technician message number: 1, 2, 3, ... over the server's life.
  virtual uint64_t NextID() = 0;

  // WebSocket upgrades of requests whose path is exactly path go to observer as Sockets
  // (the technicians' console); messages up to readLimit bytes. Set before clients come.
  virtual void OnSocket(std::string path, std::shared_ptr<SocketObserver> observer, uint64_t readLimit) = 0;
  // Runs fn on the server's thread, where observers run; false when the server has stopped.
  virtual bool Post(std::function<void()> fn) = 0;

  // Stops listening and cuts every connection; idempotent. Connections kept by the
  // caller stay readable; sending on them fails.
  virtual void Stop() = 0;
};

}  // namespace zelk::provider
