// The dev server as one object: the provider server with the hub observing its agents
// and consoles, the HTTPS API and console files, and the ticker that runs the hub's
// timers. Used by the program and, in process, by the tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/log.h"
#include "devserver/accounts.h"
#include "devserver/api.h"
#include "devserver/devices.h"
#include "devserver/hub.h"
#include "devserver/tokens.h"
#include "provider/server.h"

namespace zelk::devserver {

struct DevServerOptions {
  std::string Listen = "127.0.0.1:8443";  // address:port; port 0 picks a free one
  std::filesystem::path DataDir;          // must be set
  std::filesystem::path ConsoleDir;       // empty: the console built into the program
  std::string PublicURL;                  // how enrolled computers reach this server; empty: its address
  std::chrono::seconds Grace{600};
  std::chrono::seconds ConsoleHeartbeat{10};
  base::Logger Log;
};

// "127.0.0.1:8443", "[::1]:8443" or ":8443" (all addresses).
base::Error ParseListen(std::string_view text, std::string* address, uint16_t* port);

class DevServer {
 public:
  static base::Result<std::unique_ptr<DevServer>> Start(DevServerOptions opts);
  ~DevServer() { Stop(); }

  std::string URL() const { return server_->URL(); }
  std::string Pin() const { return server_->Pin(); }
  bool NewIdentity() const { return newIdentity_; }  // the certificate was made at this start
  Accounts& AccountStore() { return *accounts_; }
  provider::Server& Server() { return *server_; }

  void Stop();

 private:
  DevServer() = default;

  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Tokens> tokens_;
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<Devices> devices_;
  std::unique_ptr<API> api_;
  std::unique_ptr<provider::Server> server_;
  bool newIdentity_ = false;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace zelk::devserver
