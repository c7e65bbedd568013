#include "devserver/hub.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

#include "devserver/agent_answers.h"
#include "devserver/hello_limits.h"
#include "provider/hello.h"
#include "provider/messages.h"

namespace zelk::devserver {

using provider::Msg;

namespace {

constexpr std::string_view kCodeClockSkew = "clock_skew";
constexpr std::string_view kCodeBadHello = "bad_hello";
constexpr std::string_view kCodeTooLarge = "request_too_large";

std::string hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string randomID(std::string_view prefix) {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  return std::string(prefix) + hex(b, sizeof b);
}

}  // namespace

// ---- Hello ----

provider::AgentObserver::Verdict Hub::refuse(std::string_view code, std::string message) {
  return Verdict{provider::ErrorMessage(std::string(code), std::move(message)), true};
}

provider::AgentObserver::Verdict Hub::OnHello(const AgentPtr& conn, const proto::Hello& hello) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
  int64_t skew = now > hello.Timestamp ? now - hello.Timestamp : hello.Timestamp - now;
  if (hello.Timestamp < now - opts_.ClockWindow.count() || hello.Timestamp > now + opts_.ClockWindow.count()) {
    log_.Warn("hello refused: clock", {{"remote", conn->RemoteAddress()}, {"skew_s", skew}});
    return refuse(kCodeClockSkew, "the computer's clock is more than 5 minutes off; please correct it");
  }
  if (base::Error err = CheckHelloSizes(hello)) {
    log_.Warn("hello refused: too large", {{"remote", conn->RemoteAddress()}, {"err", err}});
    return refuse(kCodeTooLarge, err.Text() + "; please shorten it and try again");
  }
  if (!hello.ResumeSID.empty()) return helloResume(conn, hello);
  if (!hello.Code.empty()) return helloCode(conn, hello);
  if (hello.Request) return helloRequest(conn, hello);
  return refuse(kCodeBadHello, "a hello needs a code, a session to resume or a help request");
}

provider::AgentObserver::Verdict Hub::helloResume(const AgentPtr& conn, const proto::Hello& hello) {
  auto it = sessions_.find(hello.ResumeSID);
  // Only the computer the session was made for may join it, whoever learnt its id.
  if (it == sessions_.end() || it->second.State == console::kStateEnded || it->second.DevicePub != hello.PublicKey) {
    log_.Info("resume refused", {{"session", hello.ResumeSID}, {"host", hello.Hostname}});
    return refuse(proto::kCodeSessionNotFound, "no such session");
  }
  Session& s = it->second;
  bool wasAway = s.State == console::kStateAway;
  attach(s, conn);
  s.Hello = hello;
  proto::HelloOK ok{deviceID(hello.PublicKey), s.ID, s.Short, s.Approved};
  conn->Post(Msg(proto::kTypeHelloOK, s.ID, ok));
  if (s.Approved) {
    s.State = console::kStateActive;
    s.Since = Steady::now();
    if (wasAway) notice(s, "The customer's computer is back.");
    log_.Info("session rejoined", {{"session", s.ID}, {"host", hello.Hostname}});
  } else {
    askConsent(s);
  }
  sessionsChanged(s.Tech);
  return {};
}

provider::AgentObserver::Verdict Hub::helloCode(const AgentPtr& conn, const proto::Hello& hello) {
  if (hello.TermsVersion != terms_.Version) return refuse(proto::kCodeTermsRequired, "please accept the current terms");
  Codes::Redeemed r = codes_.Redeem(hello.Code, conn->RemoteAddress(), Steady::now());
  if (r.Result == Codes::Outcome::kRateLimited) {
    log_.Warn("code refused: too many wrong codes", {{"remote", conn->RemoteAddress()}});
    return refuse(proto::kCodeRateLimited, "too many wrong codes; please wait a few minutes");
  }
  if (r.Result == Codes::Outcome::kInvalid) {
    log_.Info("code refused", {{"remote", conn->RemoteAddress()}, {"host", hello.Hostname}});
    return refuse(proto::kCodeInvalidCode, "that code is not valid or has expired");
  }
  Session& s = newSession("code", r.Tech, hello);
  attach(s, conn);
  conn->Post(Msg(proto::kTypeHelloOK, s.ID, proto::HelloOK{s.DeviceID, s.ID, s.Short, false}));
  log_.Info("session by code", {{"session", s.ID}, {"tech", s.Tech}, {"host", hello.Hostname}});
  askConsent(s);
  sessionsChanged(s.Tech);
  return {};
}

provider::AgentObserver::Verdict Hub::helloRequest(const AgentPtr& conn, const proto::Hello& hello) {
  if (hello.TermsVersion != terms_.Version) return refuse(proto::kCodeTermsRequired, "please accept the current terms");
  auto account = tokens_->Check(hello.Request->AccountToken);
  if (!account || account->Role != kRoleCustomer) {
    return refuse(proto::kCodeAccountRequired, "please sign in with your account");
  }
  proto::Intake request = *hello.Request;
  request.AccountToken.clear();
  // Handed over while the agent was reconnecting: tell it again.
  for (auto& [id, s] : sessions_) {
    if (s.State == console::kStateWaiting && !request.ResumeID.empty() && s.Ticket == request.ResumeID &&
        s.DevicePub == hello.PublicKey) {
      conn->Post(Msg(proto::kTypeHelloOK, "", proto::HelloOK{s.DeviceID, "", 0, false}));
      conn->Post(Msg(proto::kTypeRequestTaken, "", proto::RequestTaken{s.ID, s.TechName}));
      return {};
    }
  }
  // Back in line where it was: by its ticket, or a ticket of the same computer that lost its agent.
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Ticket& t) {
    return t.Hello.PublicKey == hello.PublicKey && (t.ID == request.ResumeID || !t.Conn);
  });
  if (it == queue_.end()) {
    int ofAccount = 0, ofAddress = 0;
    for (const auto& t : queue_) {
      ofAccount += t.Account == account->Email;
      ofAddress += t.Address == conn->RemoteAddress();
    }
    if (ofAccount >= opts_.TicketsPerAccount || ofAddress >= opts_.TicketsPerAddress) {
      log_.Warn("help request refused: too many in line", {{"remote", conn->RemoteAddress()}, {"email", account->Email}});
      return refuse(proto::kCodeRateLimited,
                    "you have help requests waiting already; please wait until a technician takes one");
    }
    queue_.push_back(Ticket{randomID("req-"), {}, {}, nullptr, base::Now(), {}, account->Email, conn->RemoteAddress()});
    it = std::prev(queue_.end());
    log_.Info("help request queued", {{"request", it->ID}, {"host", hello.Hostname}, {"type", request.Type}});
  } else if (it->Conn && it->Conn != conn) {
    conns_.erase(it->Conn.get());
    it->Conn->Close(1000, "replaced by a newer connection");
  }
  request.ResumeID = it->ID;
  it->Request = std::move(request);
  it->Hello = hello;
  it->Hello.Request.reset();
  it->Conn = conn;
  conns_[conn.get()] = ConnRef{it->ID, ""};
  conn->Post(Msg(proto::kTypeHelloOK, "", proto::HelloOK{deviceID(hello.PublicKey), "", 0, false}));
  sendPositions();
  queueChanged();
  return {};
}

// ---- Sessions ----

Hub::Session& Hub::newSession(std::string kind, const std::string& tech, const proto::Hello& hello) {
  std::string id = provider::NewSessionID();
  while (sessions_.count(id)) id = provider::NewSessionID();
  if (nextShort_ == 0) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&nextShort_), sizeof nextShort_) != 1) nextShort_ = 1;
    nextShort_ = (nextShort_ & 0x7fffffff) | 1;  // short numbers that do not look like counts
  }
  uint32_t shortNum;
  do {
    shortNum = nextShort_++;
    // A chunk frame starts with the short number and a tile frame with 0x54: the console
    // tells them apart by the first byte, so no short number starts with it.
  } while (shortNum == 0 || (shortNum >> 24) == 0x54 || shorts_.count(shortNum));
  Session& s = sessions_[id];
  s.ID = id;
  s.Short = shortNum;
  s.Kind = std::move(kind);
  s.Tech = tech;
  s.TechName = techName(tech);
  s.DevicePub = hello.PublicKey;
  s.DeviceID = deviceID(hello.PublicKey);
  s.Hello = hello;
  s.Hello.Request.reset();
  s.State = console::kStateWaiting;
  s.Since = Steady::now();
  s.Started = base::Now();
  shorts_[shortNum] = id;
  return s;
}

void Hub::attach(Session& s, const AgentPtr& conn) {
  if (s.Conn && s.Conn != conn) {
    conns_.erase(s.Conn.get());
    s.Conn->Close(1000, "replaced by a newer connection");
  }
  s.Conn = conn;
  conns_[conn.get()] = ConnRef{"", s.ID};
}

void Hub::askConsent(Session& s) {
  s.State = console::kStateConsent;
  s.Since = Steady::now();
  proto::SessionRequest r{s.ID, s.Short, s.TechName, opts_.Org, {"chat", "exec", "files", "sysinfo", "screen"}};
  s.Conn->Post(Msg(proto::kTypeSessionRequest, s.ID, r));
  notice(s, "Waiting for the customer to allow the session.");
}

void Hub::endSession(Session& s, const std::string& reason, const std::string& toAgent) {
  if (s.State == console::kStateEnded) return;
  if (s.Conn) {
    if (!toAgent.empty()) {
      s.Conn->Post(Msg(proto::kTypeSessionEnd, s.ID, proto::SessionEnd{toAgent}));
      s.Conn->Close(1000, "session ended");
    }
    conns_.erase(s.Conn.get());
    if (auto p = pausedConsoles_.extract(s.Conn.get())) {
      for (auto* c : p.mapped()) c->ResumeReading();
    }
    s.Conn.reset();
  }
  s.State = console::kStateEnded;
  s.EndReason = reason;
  s.Replies.clear();
  shorts_.erase(s.Short);
  log_.Info("session ended", {{"session", s.ID}, {"reason", reason}});
  notice(s, "The session has ended: " + reason + ".");
  sessionsChanged(s.Tech);
  DevicesChanged();
}

void Hub::dropTicket(const std::string& id) {
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Ticket& t) { return t.ID == id; });
  if (it == queue_.end()) return;
  if (it->Conn) conns_.erase(it->Conn.get());
  queue_.erase(it);
  sendPositions();
  queueChanged();
}

Hub::Session* Hub::sessionOf(const provider::AgentConn* conn) {
  auto it = conns_.find(conn);
  if (it == conns_.end() || it->second.Session.empty()) return nullptr;
  auto s = sessions_.find(it->second.Session);
  return s == sessions_.end() ? nullptr : &s->second;
}

// ---- Agents' messages ----

void Hub::OnMessage(const AgentPtr& conn, const provider::Received& msg) {
  auto ref = conns_.find(conn.get());
  if (ref == conns_.end()) return;  // replaced or ended; its last words do not count
  if (!ref->second.Ticket.empty()) {
    // A request in line only keeps its connection alive, or withdraws.
    if (msg.Decoded() && msg.Env.Type == proto::kTypeSessionEnd) {
      log_.Info("help request withdrawn", {{"request", ref->second.Ticket}});
      dropTicket(ref->second.Ticket);
    } else if (!msg.Decoded() || msg.Env.Type != proto::kTypeHeartbeat) {
      log_.Warn("dropped a queued agent's message", {{"type", msg.Decoded() ? msg.Env.Type : "undecodable"}});
    }
    return;
  }
  if (Session* s = sessionOf(conn.get())) fromSessionAgent(*s, msg);
}

void Hub::fromSessionAgent(Session& s, const provider::Received& msg) {
  if (msg.Binary) {
    if (!s.Approved) {
      log_.Warn("dropped binary message before consent", {{"session", s.ID}});
      return;
    }
    toTechBinary(s.Tech, s, msg.Raw, s.Conn);
    return;
  }
  if (!msg.Decoded()) {
    log_.Warn("dropped an undecodable message", {{"session", s.ID}, {"err", msg.DecodeError}});
    return;
  }
  const proto::Envelope& env = msg.Env;
  if (env.Type == proto::kTypeHeartbeat) return;
  if (env.Type == proto::kTypeSessionConsent) {
    proto::SessionConsent c;
    if (s.State != console::kStateConsent || env.Decode(c)) {
      log_.Warn("dropped a consent out of turn", {{"session", s.ID}});
      return;
    }
    if (c.Approved) {
      s.Approved = true;
      s.State = console::kStateActive;
      s.Since = Steady::now();
      log_.Info("session allowed", {{"session", s.ID}, {"unattended", c.Unattended}});
      notice(s, c.Unattended ? "Unattended access: the session was allowed without asking."
                             : "The customer allowed the session.");
      sessionsChanged(s.Tech);
    } else {
      endSession(s, "the customer declined", "declined by the customer");
    }
    return;
  }
  if (env.Type == proto::kTypeSessionEnd) {
    proto::SessionEnd e;
    (void)env.Decode(e);
    if (s.Conn) {
      conns_.erase(s.Conn.get());
      s.Conn.reset();  // the agent closes its side itself
    }
    endSession(s, e.Reason == "client_ended" ? "the customer ended it" : "ended by the agent: " + e.Reason, "");
    return;
  }
  if (!RelayedFromAgent(env.Type)) {
    log_.Warn("dropped an unknown message", {{"session", s.ID}, {"type", env.Type}});
    return;
  }
  if (!s.Approved) {
    log_.Warn("dropped a message before consent", {{"session", s.ID}, {"type", env.Type}});
    return;
  }
  proto::Envelope out = env;
  out.SID = s.ID;
  out.ID = 0;
  out.ReplyTo = 0;
  // Only what the message's record holds reaches a console, each field of its kind.
  auto payload = ReencodeFromAgent(env);
  if (payload) out.Payload = std::move(*payload);
  // Who wrote is the server's word: the session's customer.
  if (payload && env.Type == proto::kTypeChat) {
    proto::Chat chat;
    (void)env.Decode(chat);
    std::string who = s.Request ? s.Request->Name : s.Customer;
    out.Payload = base::json::EncodeRaw(proto::Chat{0, chat.Body, "customer", who.empty() ? s.Hello.Hostname : who,
                                                    base::FormatRFC3339UTC(base::Now())});
  }
  if (!payload) {
    log_.Warn("dropped a malformed message", {{"session", s.ID}, {"type", env.Type}, {"err", payload.err()}});
  }
  if (env.ReplyTo != 0) {
    auto r = s.Replies.find(env.ReplyTo);
    if (r == s.Replies.end()) {
      log_.Warn("dropped a reply nobody asked for", {{"session", s.ID}, {"type", env.Type}});
      return;
    }
    Reply to = r->second;
    s.Replies.erase(r);
    for (auto& [_, c] : consoles_) {
      if (c.Serial != to.Console) continue;
      // The console waits for its answer: a malformed one is answered for the agent.
      if (!payload) {
        errorTo(c, to.ID, "bad_answer", "the computer's answer could not be read");
        continue;
      }
      out.ReplyTo = to.ID;
      sendTo(c, out);
    }
    return;
  }
  if (payload) toSession(s, out);
}

void Hub::OnDrained(const AgentPtr& conn) {
  auto it = pausedConsoles_.find(conn.get());
  if (it == pausedConsoles_.end()) return;
  auto consoles = std::move(it->second);
  pausedConsoles_.erase(it);
  for (auto* c : consoles) {
    if (consoles_.count(c)) c->ResumeReading();
  }
}

void Hub::OnClosed(const AgentPtr& conn) {
  OnDrained(conn);  // nothing more will drain: let its consoles go on
  for (auto& [_, c] : consoles_) c.PausedAgents.erase(conn.get());
  auto ref = conns_.find(conn.get());
  if (ref == conns_.end()) return;
  ConnRef r = ref->second;
  conns_.erase(ref);
  if (!r.Ticket.empty()) {
    for (auto& t : queue_) {
      if (t.ID == r.Ticket && t.Conn == conn) {
        t.Conn.reset();
        t.AwaySince = Steady::now();
        log_.Info("queued agent away", {{"request", t.ID}});
      }
    }
    queueChanged();
    return;
  }
  auto it = sessions_.find(r.Session);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  if (s.Conn != conn || s.State == console::kStateEnded) return;
  s.Conn.reset();
  s.State = console::kStateAway;
  s.Since = Steady::now();
  log_.Info("session agent away", {{"session", s.ID}});
  notice(s, "The connection to the customer's computer was lost; waiting for it to come back.", "warn");
  sessionsChanged(s.Tech);
}

// ---- Time ----

void Hub::Tick() {
  auto now = Steady::now();
  codes_.Expire(now);
  std::vector<std::string> gone;
  for (auto& t : queue_) {
    if (!t.Conn && now - t.AwaySince > opts_.Grace) gone.push_back(t.ID);
  }
  for (auto& id : gone) {
    log_.Info("help request dropped: agent gone", {{"request", id}});
    dropTicket(id);
  }
  for (auto& [id, s] : sessions_) {
    bool lost = (s.State == console::kStateAway || s.State == console::kStateWaiting) && now - s.Since > opts_.Grace;
    if (lost) endSession(s, "the customer's computer did not come back", "");
  }
  std::vector<provider::Socket*> late;
  for (auto& [p, c] : consoles_) {
    if (!c.Authed && now - c.Opened > std::chrono::seconds(10)) late.push_back(c.S.get());
  }
  for (auto* p : late) consoles_[p].S->Close(1008, "sign in first");
  consoleBeats(now);
  closeSignedOut();
}

// ---- Helpers ----

std::string Hub::techName(const std::string& email) {
  auto a = accounts_->Find(email, kRoleTechnician);
  return a && !a->Name.empty() ? a->Name : email;
}

std::string Hub::deviceID(const std::string& publicKey) const { return DeviceIDFor(publicKey); }

std::string DeviceIDFor(const std::string& publicKey) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(publicKey.data(), publicKey.size(), d, &n, EVP_sha256(), nullptr) != 1) return "";
  return "dev-" + hex(d, 8);
}

void Hub::sendPositions() {
  int64_t pos = 0;
  for (auto& t : queue_) {
    ++pos;
    if (t.Conn) t.Conn->Post(Msg(proto::kTypeRequestQueued, "", proto::RequestQueued{t.ID, pos}));
  }
}

console::QueueSnapshot Hub::queueSnapshot() const {
  console::QueueSnapshot q;
  int64_t pos = 0;
  for (const auto& t : queue_) {
    const proto::Intake& r = t.Request;
    q.Items.push_back({t.ID, ++pos, r.Name, r.Company, r.Phone, r.Email, r.Type, r.Description, t.Hello.Hostname,
                       t.Hello.OSVersion, base::FormatRFC3339UTC(t.Since), t.Conn != nullptr});
  }
  return q;
}

console::SessionsSnapshot Hub::sessionsSnapshot(const std::string& tech) const {
  console::SessionsSnapshot out;
  for (const auto& [id, s] : sessions_) {
    if (s.Tech != tech) continue;
    console::SessionItem i;
    i.SessionID = s.ID;
    i.Short = s.Short;
    i.Kind = s.Kind;
    i.State = s.State;
    i.Hostname = s.Hello.Hostname;
    i.OS = s.Hello.OS;
    i.OSVersion = s.Hello.OSVersion;
    i.AgentVersion = s.Hello.AgentVersion;
    i.DeviceID = s.DeviceID;
    i.Name = s.Customer;
    if (s.Request) {
      i.Name = s.Request->Name;
      i.Company = s.Request->Company;
      i.Phone = s.Request->Phone;
      i.Email = s.Request->Email;
      i.Type = s.Request->Type;
      i.Description = s.Request->Description;
    }
    i.Started = base::FormatRFC3339UTC(s.Started);
    i.EndReason = s.EndReason;
    out.Items.push_back(std::move(i));
  }
  std::sort(out.Items.begin(), out.Items.end(),
            [](const auto& a, const auto& b) { return a.Started > b.Started; });  // newest first
  return out;
}

void Hub::queueChanged() { toAllConsoles(Msg(console::kQueue, "", queueSnapshot())); }

// Written once for all signed-in consoles.
void Hub::toAllConsoles(const proto::Envelope& env) {
  std::string text = proto::EncodeEnvelope(env);
  for (auto& [_, c] : consoles_) {
    if (c.Authed) c.S->PostText(text);
  }
}

void Hub::sessionsChanged(const std::string& tech) { toTech(tech, Msg(console::kSessions, "", sessionsSnapshot(tech))); }

console::DevicesSnapshot Hub::devicesSnapshot() const {
  console::DevicesSnapshot d;
  if (!devices_) return d;
  d.Items = devices_->List();
  for (auto& item : d.Items) {
    for (const auto& [id, s] : sessions_) {
      if (s.DeviceID == item.DeviceID && s.Kind == "unattended" && s.State != console::kStateEnded) item.SessionID = id;
    }
  }
  return d;
}

void Hub::DevicesChanged() {
  if (!devices_) return;
  toAllConsoles(Msg(console::kDevices, "", devicesSnapshot()));
}

void Hub::notice(Session& s, std::string text, std::string level) {
  toSession(s, Msg(console::kNotice, s.ID, console::Notice{std::move(text), std::move(level)}));
}

console::IssuedCode Hub::IssueCode(const std::string& techEmail) {
  auto now = Steady::now();
  std::string code = codes_.Issue(techEmail, now);
  log_.Info("code issued", {{"tech", techEmail}});
  return {code, base::FormatRFC3339UTC(base::Now() + Codes::kLifetime)};
}

}  // namespace zelk::devserver
