// The presence channel: one WebSocket to the provider's presence service,
// authenticated by the device certificate, kept open (and opened again with
// back-off) so that a technician can reach this computer. Each "jump_session"
// starts the session starter on a thread of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/client.h"
#include "client/workers.h"
#include "jump/config.h"

namespace zelk::jump {

// "this computer's support certificate was revoked; reinstall with a new install code"
extern const base::Error ErrRevoked;
extern const base::Error ErrBadJumpURL;  // "bad jump URL"

// Starts an unattended session (session id, technician name).
using SessionStarter = std::function<void(const std::string& session_id, const std::string& tech)>;

// Lets its owner end the current presence connection early: Presence dials again at
// once, without back-off, and the new hello carries the flag as it is then.
class Reconnector {
 public:
  void Reconnect();

  // Presence's side: while armed, a reconnection ends the connection under way
  // with cancel; Done disarms and reports whether one was asked for.
  void Arm(std::function<void()> cancel);
  bool Done();

 private:
  std::mutex mu;
  std::function<void()> cancel_;
  bool asked_ = false;
};

struct PresenceArgs {
  Config Cfg;
  client::ClientCertificate Cert;
  base::Logger Log;
  SessionStarter Start;
  std::string AgentVersion, OSVersion, Hostname;
  // Read at every hello, so the owner may change it between connections.
  std::function<bool()> Unattended;
  // The threads of the session starters; joined by their owner.
  std::shared_ptr<client::Workers> Sessions;
  std::shared_ptr<Reconnector> Reconnect;  // optional
  // Waits out a back-off delay; true when ctx ended first. Tests replace it.
  std::function<bool(const base::Context&, std::chrono::nanoseconds)> Wait;
};

inline constexpr auto kPresenceBackoffCap = std::chrono::seconds(300);

// The delay before the next connection: Backoff of 0 after a connection that reached
// "hello_ok", else of the attempt number, capped at 300 s.
std::chrono::nanoseconds presenceDelay(bool connected, int attempt);
// The attempt number after one: 1 after a connection that reached "hello_ok", else one more.
inline int nextAttempt(bool connected, int attempt) { return connected ? 1 : attempt + 1; }

// Keeps presence up until ctx ends (its error is returned) or a fatal error
// (ErrRevoked, client::ErrPinMismatch).
base::Error Presence(const base::Context& ctx, const PresenceArgs& args);

// One connection: whether it reached "hello_ok", and the error that ended it.
struct Outcome {
  bool Connected = false;
  base::Error Err;
};
Outcome presenceOnce(const base::Context& ctx, const PresenceArgs& args);

}  // namespace zelk::jump
