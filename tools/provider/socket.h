// WebSockets on other paths than the agents' (the technicians' console): plain message
// pipes whose messages go to an observer on the server's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zelk::provider {

struct HTTPRequest;

class Socket {
 public:
  virtual ~Socket() = default;

  // Queue a message and return at once (any thread); messages go out in order.
  virtual void PostText(std::string text) = 0;
  virtual void PostBinary(std::string data) = 0;
  // Bytes queued and not yet written.
  virtual uint64_t Buffered() const = 0;
  // No message is read between PauseReading and ResumeReading (server's thread only).
  virtual void PauseReading() = 0;
  virtual void ResumeReading() = 0;
  // The closing handshake after what is queued (any thread).
  virtual void Close(int code, std::string reason) = 0;
  // Cuts the connection at once (any thread).
  virtual void Drop() = 0;

  virtual std::string RemoteAddress() const = 0;
  virtual std::string Target() const = 0;  // the upgrade's request target
  // The client's TLS certificate (PEM); empty without one (see ServerOptions::AskClientCert).
  virtual std::string ClientCertPEM() const { return {}; }
};

// Calls come on the server's thread and must return promptly.
class SocketObserver {
 public:
  virtual ~SocketObserver() = default;
  // Before the upgrade: 0 accepts it, another value is the HTTP status that refuses it.
  virtual int Admit(const HTTPRequest&) { return 0; }
  virtual void OnOpen(const std::shared_ptr<Socket>& s) = 0;
  virtual void OnMessage(const std::shared_ptr<Socket>& s, bool binary, std::string data) = 0;
  // Everything queued has been written.
  virtual void OnDrained(const std::shared_ptr<Socket>&) {}
  // Called once for every socket that was opened.
  virtual void OnClosed(const std::shared_ptr<Socket>& s) = 0;
};

}  // namespace zelk::provider
