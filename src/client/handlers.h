// The remote operations a session serves, reached from the read loop. Each
// call gets the client (to answer through send/sendBinary and to use its
// tables) and the connection context, which ends with the connection.
// "Own thread" calls run on a thread of their own and may take long; the
// others run on the read thread and must return quickly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "proto/messages.h"

namespace zelk::client {

class Client;

class Handlers {
 public:
  virtual ~Handlers() = default;
  virtual void Binary(Client& c, const base::Context& ctx, std::string_view data) = 0;
  // cmd ends when the technician cancels the command (or with the connection); replies go out under ctx.
  virtual void Exec(Client& c, const base::Context& ctx, const base::Context& cmd, const proto::Exec& req) = 0;  // own thread
  virtual void Sysinfo(Client& c, const base::Context& ctx, uint64_t id) = 0;         // own thread
  virtual void FileList(Client& c, const base::Context& ctx, uint64_t id, const proto::FileList& req) = 0;  // own thread
  // transfer ends when the technician cancels the download (or with the connection).
  virtual void FileGet(Client& c, const base::Context& ctx, const base::Context& transfer,
                       const proto::FileGet& req) = 0;  // own thread
  virtual void FilePut(Client& c, const base::Context& ctx, const proto::FilePut& req) = 0;
  virtual void FileCancel(Client& c, const base::Context& ctx, const proto::FileCancel& req) = 0;
  virtual void ScreenStart(Client& c, const base::Context& ctx, const proto::ScreenStart& req) = 0;  // own thread
  virtual void ScreenStop(Client& c, const std::string& reason) = 0;
  virtual void ScreenMode(Client& c, const std::string& mode) = 0;
  // event as received: its ReceivedSize is what the length limit applies to.
  virtual void ScreenInput(Client& c, const std::string& viewer_id, const base::json::RawJSON& event) = 0;
  virtual void ScreenDisplay(Client& c, const proto::ScreenDisplay& req) = 0;
  // "webrtc_answer" or "ice_candidate".
  virtual void Signal(Client& c, std::string_view type, const proto::WebRTCSignal& s) = 0;
};

}  // namespace zelk::client
