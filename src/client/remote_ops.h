// The remote operations a session serves: commands with live output, folder
// listings, file transfers in chunk frames, the inventory, and screen sharing
// (the client's screen glue, screen.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "client/handlers.h"
#include "proto/messages.h"
#include "screen/session.h"

namespace zelk::client {

class RemoteOps : public Handlers {
 public:
  // Screen sessions are built from f (tests pass fakes).
  explicit RemoteOps(screen::Factories f = {}) : screenFactories_(std::move(f)) {}

  void Binary(Client& c, const base::Context& ctx, std::string_view data) override;
  void Exec(Client& c, const base::Context& ctx, const base::Context& cmd, const proto::Exec& req) override;
  void Sysinfo(Client& c, const base::Context& ctx, uint64_t id) override;
  void FileList(Client& c, const base::Context& ctx, uint64_t id, const proto::FileList& req) override;
  void FileGet(Client& c, const base::Context& ctx, const base::Context& transfer, const proto::FileGet& req) override;
  void FilePut(Client& c, const base::Context& ctx, const proto::FilePut& req) override;
  void FileCancel(Client& c, const base::Context& ctx, const proto::FileCancel& req) override;
  void ScreenStart(Client& c, const base::Context& ctx, const proto::ScreenStart& req) override;
  void ScreenStop(Client& c, const std::string& reason) override;
  void ScreenMode(Client& c, const std::string& mode) override;
  void ScreenInput(Client& c, const std::string& viewer_id, const base::json::RawJSON& event) override;
  void ScreenDisplay(Client& c, const proto::ScreenDisplay& req) override;
  void Signal(Client& c, std::string_view type, const proto::WebRTCSignal& s) override;

 private:
  screen::Factories screenFactories_;
};

}  // namespace zelk::client
