// The provider's presence service, "/agent/v1/jump": a WebSocket that an enrolled
// device opens with its client certificate from the device CA. The service checks the
// certificate, answers "jump_hello" with "hello_ok", and sends "jump_session" when a
// technician connects. Register it with Server::OnSocket(kPresencePath, service,
// kPresenceReadLimit) on a server started with AskClientCert. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/messages.h"
#include "provider/device_ca.h"
#include "provider/server.h"
#include "provider/socket.h"

namespace zelk::provider {

inline constexpr std::string_view kPresencePath = "/agent/v1/jump";
inline constexpr uint64_t kPresenceReadLimit = 64 * 1024;

// A hello on the presence socket.
struct PresenceHello {
  std::string DeviceID;  // from the checked certificate
  proto::JumpHello Hello;
};

class PresenceService : public SocketObserver {
 public:
  explicit PresenceService(DeviceCA ca) : ca_(std::move(ca)) {}

  // Answers the next upgrades with this status (401, 403, ...) instead of accepting them; 0 accepts again.
  void Refuse(int status);
  // Whether a hello is answered with "hello_ok" (the default) or left unanswered.
  void AnswerHellos(bool answer);

  // The next hello not yet taken, waiting up to timeout.
  std::optional<PresenceHello> NextHello(std::chrono::milliseconds timeout);
  // Sends "jump_session" on the newest open connection; false when none is open.
  bool SendSession(const std::string& sessionID, const std::string& techName);
  // Sends any text on the newest open connection.
  bool SendRaw(std::string text);
  // Cuts every open connection, like a lost network.
  void DropAll();
  // Connections opened so far and those open now.
  int Opened() const;
  int Open() const;
  // Messages received of the given type, across connections.
  int Count(std::string_view type) const;

  // SocketObserver, on the server's thread.
  int Admit(const HTTPRequest& req) override;
  void OnOpen(const std::shared_ptr<Socket>& s) override;
  void OnMessage(const std::shared_ptr<Socket>& s, bool binary, std::string data) override;
  void OnClosed(const std::shared_ptr<Socket>& s) override;

 private:
  DeviceCA ca_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int refuse_ = 0;
  bool answer_ = true;
  int opened_ = 0;
  std::vector<std::pair<std::shared_ptr<Socket>, std::string>> open_;  // socket, device id
  std::deque<PresenceHello> hellos_;
  std::vector<std::string> types_;
};

}  // namespace zelk::provider
