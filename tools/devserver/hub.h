// The dev server's switchboard between agents and technicians: the help-request queue
// with its positions, session codes, the hand-over of a request to a technician, consent,
// rejoining within a grace period, the relay of every message between a session's agent
// and its technician's consoles, and the end of a session from either side.
//
// Every entry point runs on the provider server's thread (observers, HTTP handlers and
// the ticker all run there), so the hub's state needs no lock of its own. Each technician
// sees the queue, the enrolled computers, and only the sessions they took.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "devserver/accounts.h"
#include "devserver/codes.h"
#include "devserver/console_proto.h"
#include "devserver/datadir.h"
#include "devserver/history.h"
#include "devserver/tokens.h"
#include "proto/messages.h"
#include "provider/server.h"

namespace zelk::devserver {

// The id the server knows a computer by: derived from its public key (Base64), so it stays
// the same across connections and enrollments.
std::string DeviceIDFor(const std::string& publicKey);

struct HubOptions {
  std::string Org = "Vardelune Tech";
  std::string InstallCodePrefix;
  // How long a lost agent may take to come back to its session or its place in line,
  // and how long a handed-over request may take to reconnect.
  std::chrono::seconds Grace{600};
  // Help requests in line at once per customer account and per source address.
  int TicketsPerAccount = 2;
  int TicketsPerAddress = 5;
  // How far a hello's time stamp may be from the server's clock.
  std::chrono::seconds ClockWindow{300};
  // How often a console and the server tell each other they are there; one silent for
  // three of these is taken for gone.
  std::chrono::seconds ConsoleHeartbeat{10};
  // Queued bytes towards one peer above which the sender is not read (flow control).
  uint64_t HighWater = 4 << 20;
};

// The enrolled computers the hub can open sessions on (the presence service keeps it).
class DeviceDirectory {
 public:
  virtual ~DeviceDirectory() = default;
  virtual std::vector<console::DeviceItem> List() = 0;
  // Tells the computer to join the session; an error when it is not online.
  virtual base::Error Jump(const std::string& deviceID, const std::string& sessionID, const std::string& techName) = 0;
  // The device's public key (Base64) and its customer's name, for the session.
  virtual std::optional<std::pair<std::string, std::string>> Identity(const std::string& deviceID) = 0;
  // Revokes the computer's enrollment: its presence ends and it is refused from then on.
  virtual base::Error Remove(const std::string& deviceID, const std::string& by) = 0;
};

class Hub final : public provider::AgentObserver,
                  public provider::SocketObserver,
                  public std::enable_shared_from_this<Hub> {
 public:
  Hub(HubOptions opts, Accounts* accounts, Tokens* tokens, Terms terms, base::Logger log)
      : opts_(std::move(opts)), accounts_(accounts), tokens_(tokens), terms_(std::move(terms)), log_(std::move(log)) {}

  void SetDevices(DeviceDirectory* d) { devices_ = d; }
  // Makes install codes for the console (the enrollment service).
  using InstallCodeIssuer = std::function<console::IssuedCode(const std::string& techEmail)>;
  void SetInstallCodes(InstallCodeIssuer f) { installCodes_ = std::move(f); }
  // The presence service's word that the list of computers or their state changed.
  void DevicesChanged();

  // Agents (provider::AgentObserver).
  Verdict OnHello(const std::shared_ptr<provider::AgentConn>& conn, const proto::Hello& hello) override;
  void OnMessage(const std::shared_ptr<provider::AgentConn>& conn, const provider::Received& msg) override;
  void OnDrained(const std::shared_ptr<provider::AgentConn>& conn) override;
  void OnClosed(const std::shared_ptr<provider::AgentConn>& conn) override;

  // Consoles (provider::SocketObserver on "/console/ws").
  void OnOpen(const std::shared_ptr<provider::Socket>& s) override;
  void OnMessage(const std::shared_ptr<provider::Socket>& s, bool binary, std::string data) override;
  void OnDrained(const std::shared_ptr<provider::Socket>& s) override;
  void OnClosed(const std::shared_ptr<provider::Socket>& s) override;

  // A new session code of the technician (also for the HTTP API).
  console::IssuedCode IssueCode(const std::string& techEmail);
  // Once a second: expiries of codes, places in line, lost agents and unsigned consoles.
  void Tick();

  const Terms& CurrentTerms() const { return terms_; }
  // Closes the consoles signed in with a token that was revoked (sign-out).
  void TokenEnded(const std::string& token);

 private:
  using Steady = std::chrono::steady_clock;
  using AgentPtr = std::shared_ptr<provider::AgentConn>;
  using SocketPtr = std::shared_ptr<provider::Socket>;

  struct Ticket {
    std::string ID;
    proto::Intake Request;  // without the account token
    proto::Hello Hello;     // the latest, for the host facts
    AgentPtr Conn;          // none while the agent is away
    base::WallTime Since;
    Steady::time_point AwaySince;
    std::string Account;  // the customer's e-mail address
    std::string Address;  // where the agent connected from
  };

  struct Reply {
    uint64_t Console = 0;  // the console's serial number
    uint64_t ID = 0;       // the console's number of the request
  };

  struct Session {
    std::string ID;
    uint32_t Short = 0;
    std::string Kind;
    std::string Tech;  // the owner's e-mail address
    std::string TechName;
    std::string DevicePub;  // only this device may join
    std::string DeviceID;
    std::string Customer;  // name shown for unattended sessions
    proto::Hello Hello;
    std::optional<proto::Intake> Request;
    std::string State;
    bool Approved = false;
    AgentPtr Conn;
    Steady::time_point Since;  // of the current state, for the grace period
    base::WallTime Started;
    std::string EndReason;
    std::map<uint64_t, Reply> Replies;  // agent-side message number -> who asked
    std::string Ticket;                  // the help request it came from
    SessionHistory History;              // for the consoles that open it later
  };

  struct ConnRef {
    std::string Ticket;   // a queued request's id, or
    std::string Session;  // a session's id
  };

  struct Console {
    SocketPtr S;
    uint64_t Serial = 0;
    bool Authed = false;
    std::string Tech;
    std::string Name;
    std::string Token;         // what it signed in with; the socket lives no longer than it
    std::string PasswordHash;  // the account's at sign-in: a new password signs it out
    Steady::time_point Opened;
    Steady::time_point LastHeard;  // its last message
    Steady::time_point LastBeat;   // the server's last heartbeat to it
    std::map<const provider::AgentConn*, std::weak_ptr<provider::AgentConn>> PausedAgents;  // not read until this drains
  };

  // Agents.
  Verdict refuse(std::string_view code, std::string message);
  Verdict helloResume(const AgentPtr& conn, const proto::Hello& hello);
  Verdict helloCode(const AgentPtr& conn, const proto::Hello& hello);
  Verdict helloRequest(const AgentPtr& conn, const proto::Hello& hello);
  void attach(Session& s, const AgentPtr& conn);
  void askConsent(Session& s);
  void fromSessionAgent(Session& s, const provider::Received& msg);
  void endSession(Session& s, const std::string& reason, const std::string& toAgent);
  void dropTicket(const std::string& id);
  Session& newSession(std::string kind, const std::string& tech, const proto::Hello& hello);
  std::string techName(const std::string& email);
  std::string deviceID(const std::string& publicKey) const;

  // Consoles.
  void consoleText(Console& c, std::string_view data);
  void consoleBinary(Console& c, std::string_view data);
  void consoleRelay(Console& c, const proto::Envelope& env);
  void take(Console& c, const proto::Envelope& env);
  void openDevice(Console& c, const proto::Envelope& env);
  void removeDevice(Console& c, const proto::Envelope& env);
  void installCode(Console& c, const proto::Envelope& env);
  void closeSignedOut();
  void sendTo(Console& c, const proto::Envelope& env);
  void errorTo(Console& c, uint64_t replyTo, std::string_view code, std::string message);
  void notice(Session& s, std::string text, std::string level = "info");
  void toTech(const std::string& tech, const proto::Envelope& env);
  void toAllConsoles(const proto::Envelope& env);
  // A session's event to its technician's consoles, kept in its history (history.h).
  void toSession(Session& s, proto::Envelope env);
  // What a console asked of the session, for the story: the others are sent it, and the
  // one that asked gets it as the answer to its request (with the event's number).
  void echoFromConsole(Session& s, Console& from, const proto::Envelope& asked, base::json::RawJSON payload);
  // Every session's story to a console that just signed in.
  void replayTo(Console& c);
  // Heartbeats to the consoles, and the end of those gone silent.
  void consoleBeats(Steady::time_point now);
  void toTechBinary(const std::string& tech, const Session& s, std::string_view data, const AgentPtr& from);

  // Snapshots.
  void queueChanged();
  void sessionsChanged(const std::string& tech);
  console::QueueSnapshot queueSnapshot() const;
  console::SessionsSnapshot sessionsSnapshot(const std::string& tech) const;
  console::DevicesSnapshot devicesSnapshot() const;
  void sendPositions();

  Session* sessionOf(const provider::AgentConn* conn);
  Session* ownedSession(const Console& c, const std::string& sid);

  HubOptions opts_;
  Accounts* accounts_;
  Tokens* tokens_;
  Terms terms_;
  base::Logger log_;
  DeviceDirectory* devices_ = nullptr;
  InstallCodeIssuer installCodes_;
  Codes codes_;

  std::deque<Ticket> queue_;  // in line order
  std::map<std::string, Session> sessions_;
  std::map<uint32_t, std::string> shorts_;
  std::map<const provider::AgentConn*, ConnRef> conns_;
  std::map<const provider::Socket*, Console> consoles_;
  std::map<const provider::AgentConn*, std::set<provider::Socket*>> pausedConsoles_;  // consoles not read
  uint32_t nextShort_ = 0;
  uint64_t nextID_ = 0;
  uint64_t nextConsole_ = 0;
};

}  // namespace zelk::devserver
