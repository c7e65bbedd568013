// The start-up state shared by the attended flows, and the flows themselves:
// a help request (re-filed after interruptions), a technician's code, and the
// rejoining of a session after a restart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/marker_refresh.h"
#include "app/pending_inventory.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/account.h"
#include "client/api.h"
#include "proto/messages.h"

namespace zelk::ui {
class UI;
}
namespace zelk::client {
class Client;
class Handlers;
}  // namespace zelk::client
namespace zelk::resume {
struct Marker;
}

namespace zelk::app {

struct runner {
  runner() = default;
  runner(const runner&) = delete;
  runner& operator=(const runner&) = delete;
  // Waits for the summary windows still open (see finish).
  ~runner() { finish(); }

  ui::UI* u = nullptr;
  base::Logger log;
  std::string dir;
  std::string exe;  // empty when it cannot be determined
  std::string serverURL;
  std::vector<std::string> pins;
  std::string key;  // the 64-byte Ed25519 private key
  // The inventory as the hello carries it. While inventory is set, only its Hostname is known.
  proto::SysinfoResult info;
  // The collection still running, set by the start-up flow for its duration; the first client
  // waits for it.
  PendingInventory* inventory = nullptr;
  // How the start-up flow collects the inventory (sysinfo::Collect unless a test sets its own).
  CollectFunc collect;
  std::string terms;

  // What the flows run under: the process's life, or a test's. When it ends the
  // program is being stopped from outside: the flows end without a word and the
  // resume marker stays.
  base::Context ctx = base::Background();
  // The back-off cap of every client (zero: the client's default).
  std::chrono::nanoseconds initialMax{0};
  // The remote operations the clients serve; the real ones unless a test sets its own.
  std::shared_ptr<client::Handlers> handlers;
  // How often an armed resume marker is written again while its client runs.
  std::chrono::nanoseconds markerRefresh = std::chrono::minutes(10);

  // The provider's HTTPS API with this runner's settings (terms and sign-in).
  client::API api() const;
  // A client for one try, registered with the tray as the one its actions reach.
  std::shared_ptr<client::Client> newClient();
  // join: a session to rejoin first, or empty; askConsent: the rejoined session is
  // not counted as approved (the user withdrew consent before the restart).
  void request(std::string join, const proto::Intake& intake, bool askConsent = false, const std::string& techName = "");
  // code may be empty: the user is asked.
  void withCode(std::string code);
  void resume(const resume::Marker& marker);

  // Stops the screen share of the client running now, if any, telling the technician why.
  void stopScreen(const std::string& reason);

  // Waits until every summary window of the flow's clients has been closed: the
  // interface they use must outlive them. Called when the program ends.
  void finish();

 private:
  // Runs c with code, then takes its actions off the tray so none reaches a finished client.
  base::Error run(const std::shared_ptr<client::Client>& c, const std::string& code);
  // Arms the resume marker with write, and keeps it fresh while the client runs.
  base::Error arm(std::function<base::Error()> write);
  // The flow is over: the marker goes before the user is told, so that a restart
  // while the last message is open does not bring a finished session back.
  void over();
  // The marker callbacks of a client: armed while active, asking again after a
  // withdrawn consent.
  void armSession(const std::shared_ptr<client::Client>& c, std::optional<proto::Intake> request, bool logFailure);

  std::mutex refreshMu_;                    // guards refresh_ and current_, read from other threads
  std::shared_ptr<MarkerRefresh> refresh_;  // while a client runs
  std::weak_ptr<client::Client> current_;   // the client running now
  int stoppingScreens_ = 0;                 // stopScreen calls under way: the flow waits for them
  std::condition_variable screensStopped_;
  // The clients run so far: a client keeps its summary windows' threads, which
  // use the interface, until it goes.
  std::vector<std::shared_ptr<client::Client>> finished_;
};

struct SignInResult {
  std::string token;
  client::Account account;
  bool ok = false;
};
SignInResult signIn(const client::API& api, ui::UI& u, const std::string& dir, const std::string& serverURL,
                    const std::string& email, base::Logger log);

// The saved contact details: only name, company, phone and email are kept.
proto::Intake loadDetails(const std::string& dir);
void saveDetails(const std::string& dir, const proto::Intake& intake);
// The account's name and email win when present; its phone and company only fill gaps.
void mergeAccount(proto::Intake& details, const client::Account& account);

// The description of a re-filed request: the reconnection note once, at most
// 2000 bytes, never cut inside a character.
std::string reconnectionDescription(const std::string& description);

struct AttendedOptions {
  std::string code, resume;
};

// The attended start-up flow; on every way out it disarms the resume marker and quits the interface.
void startupFlow(runner& r, const AttendedOptions& opts);

}  // namespace zelk::app
