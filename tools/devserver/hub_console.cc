// The hub's side towards the technicians' consoles.
#include "devserver/hub.h"

#include <algorithm>

#include "provider/messages.h"

namespace zelk::devserver {

using provider::Msg;

namespace {

constexpr size_t kMaxPendingReplies = 256;

// What a console may ask of a session's agent; each passes through with new numbering.
bool relayedToAgent(std::string_view t) {
  return t == proto::kTypeChat || t == proto::kTypeSummary || t == proto::kTypeAIStatus || t == proto::kTypeExec ||
         t == proto::kTypeExecCancel || t == proto::kTypeFileList || t == proto::kTypeFileGet ||
         t == proto::kTypeFilePut || t == proto::kTypeSysinfo || t == proto::kTypeScreenStart ||
         t == proto::kTypeScreenStop || t == proto::kTypeScreenMode || t == proto::kTypeScreenInput ||
         t == proto::kTypeWebRTCAnswer || t == proto::kTypeICECandidate || t == proto::kTypeScreenDisplay ||
         t == proto::kTypeClipboard || t == proto::kTypeFileCancel;
}

// Requests whose answer names them (reply_to); the answer goes to the console that asked.
bool answered(std::string_view t) { return t == proto::kTypeFileList || t == proto::kTypeSysinfo; }

}  // namespace

void Hub::OnOpen(const SocketPtr& s) {
  Console& c = consoles_[s.get()];
  c.S = s;
  c.Serial = ++nextConsole_;
  c.Opened = Steady::now();
  c.LastHeard = c.LastBeat = c.Opened;
}

void Hub::OnMessage(const SocketPtr& s, bool binary, std::string data) {
  auto it = consoles_.find(s.get());
  if (it == consoles_.end()) return;
  Console& c = it->second;
  c.LastHeard = Steady::now();
  if (binary) {
    if (!c.Authed) {
      c.S->Close(1008, "sign in first");
      return;
    }
    consoleBinary(c, data);
    return;
  }
  consoleText(c, data);
}

void Hub::OnDrained(const SocketPtr& s) {
  auto it = consoles_.find(s.get());
  if (it == consoles_.end()) return;
  auto paused = std::move(it->second.PausedAgents);
  it->second.PausedAgents.clear();
  for (auto& [_, w] : paused) {
    if (auto a = w.lock()) a->ResumeReading();
  }
}

void Hub::OnClosed(const SocketPtr& s) {
  OnDrained(s);
  for (auto& [_, set] : pausedConsoles_) set.erase(s.get());
  consoles_.erase(s.get());
}

void Hub::consoleText(Console& c, std::string_view data) {
  auto decoded = proto::DecodeEnvelope(data);
  if (!decoded) {
    log_.Warn("console: undecodable message", {{"err", decoded.err()}});
    errorTo(c, 0, "bad_message", "the message is not an envelope: " + decoded.err().Text());
    return;
  }
  const proto::Envelope& env = *decoded;
  if (!c.Authed) {
    console::AuthRequest a;
    std::optional<TokenInfo> who;
    if (env.Type == console::kAuth && !env.Decode(a)) who = tokens_->Check(a.Token);
    if (!who || who->Role != kRoleTechnician) {
      errorTo(c, env.ID, "unauthorized", "please sign in again");
      c.S->Close(1008, "unauthorized");
      return;
    }
    c.Authed = true;
    c.Tech = who->Email;
    c.Name = techName(who->Email);
    c.Token = a.Token;
    auto account = accounts_->Find(who->Email, kRoleTechnician);
    c.PasswordHash = account ? account->Password.Hash : "";
    log_.Info("console signed in", {{"tech", c.Tech}});
    sendTo(c, Msg(console::kWelcome, "", console::Welcome{c.Name, c.Tech, opts_.Org, opts_.InstallCodePrefix,
                                                   std::chrono::milliseconds(opts_.ConsoleHeartbeat).count()}, 0,
                  env.ID));
    sendTo(c, Msg(console::kQueue, "", queueSnapshot()));
    sendTo(c, Msg(console::kSessions, "", sessionsSnapshot(c.Tech)));
    if (devices_) sendTo(c, Msg(console::kDevices, "", devicesSnapshot()));
    replayTo(c);
    return;
  }
  if (env.Type == console::kHeartbeat) return;  // LastHeard is all it is for
  if (env.Type == console::kTake) return take(c, env);
  if (env.Type == console::kIssueCode) {
    sendTo(c, Msg(console::kCode, "", IssueCode(c.Tech), 0, env.ID));
    return;
  }
  if (env.Type == console::kOpenDevice) return openDevice(c, env);
  if (env.Type == console::kRemoveDevice) return removeDevice(c, env);
  if (env.Type == console::kEnd) {
    Session* s = ownedSession(c, env.SID);
    if (!s) return errorTo(c, env.ID, "no_session", "no such session");
    endSession(*s, "ended by the technician", "ended by the technician");
    return;
  }
  if (env.Type == console::kDismiss) {
    Session* s = ownedSession(c, env.SID);
    if (!s || s->State != console::kStateEnded) return errorTo(c, env.ID, "no_session", "no such ended session");
    std::string tech = s->Tech;
    sessions_.erase(s->ID);
    sessionsChanged(tech);
    return;
  }
  if (env.Type == console::kInstallCode) return installCode(c, env);
  if (relayedToAgent(env.Type)) return consoleRelay(c, env);
  errorTo(c, env.ID, "unknown_type", "unknown message type " + env.Type);
}

void Hub::consoleRelay(Console& c, const proto::Envelope& env) {
  Session* s = ownedSession(c, env.SID);
  if (!s) return errorTo(c, env.ID, "no_session", "no such session");
  if (!s->Approved || !s->Conn || s->State != console::kStateActive) {
    return errorTo(c, env.ID, "not_active", "the session is not active");
  }
  proto::Envelope out = env;
  out.SID = s->ID;
  out.ID = ++nextID_;
  out.ReplyTo = 0;
  // The agent shows who wrote; that is the server's word, not the console's.
  if (env.Type == proto::kTypeChat) {
    proto::Chat chat;
    if (env.Decode(chat)) return errorTo(c, env.ID, "bad_payload", "bad chat message");
    out.Payload = base::json::EncodeRaw(
        proto::Chat{0, chat.Body, "technician", c.Name, base::FormatRFC3339UTC(base::Now())});
  } else if (env.Type == proto::kTypeSummary) {
    proto::Summary sum;
    if (env.Decode(sum)) return errorTo(c, env.ID, "bad_payload", "bad summary");
    if (sum.From.empty()) sum.From = c.Name;
    sum.AuthorType = "technician";
    out.Payload = base::json::EncodeRaw(sum);
  } else if (env.Type == proto::kTypeAIStatus) {
    proto::AIStatus ai;
    if (env.Decode(ai)) return errorTo(c, env.ID, "bad_payload", "bad AI status");
    if (ai.Active && ai.AttachedBy.empty()) ai.AttachedBy = c.Name;
    out.Payload = base::json::EncodeRaw(ai);
  } else if (env.Type == proto::kTypeFileCancel) {
    proto::FileCancel cancel;
    if (env.Decode(cancel)) return errorTo(c, env.ID, "bad_payload", "bad file cancel");
    out.Payload = base::json::EncodeRaw(cancel);
  }
  if (env.ID != 0 && answered(env.Type)) {
    if (s->Replies.size() >= kMaxPendingReplies) s->Replies.erase(s->Replies.begin());
    s->Replies[out.ID] = Reply{c.Serial, env.ID};
  }
  s->Conn->Post(out);
  echoFromConsole(*s, c, env, out.Payload);
  if (s->Conn->Buffered() > opts_.HighWater) {
    c.S->PauseReading();
    pausedConsoles_[s->Conn.get()].insert(c.S.get());
  }
}

void Hub::consoleBinary(Console& c, std::string_view data) {
  if (data.size() <= 4) return errorTo(c, 0, "bad_message", "a binary message starts with the session's short number");
  uint32_t shortNum = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                      (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
  auto it = shorts_.find(shortNum);
  Session* s = it == shorts_.end() ? nullptr : ownedSession(c, it->second);
  if (!s) return errorTo(c, 0, "no_session", "no such session");
  if (!s->Approved || !s->Conn || s->State != console::kStateActive) {
    return errorTo(c, 0, "not_active", "the session is not active");
  }
  s->Conn->PostBinary(std::string(data.substr(4)));
  if (s->Conn->Buffered() > opts_.HighWater) {
    c.S->PauseReading();
    pausedConsoles_[s->Conn.get()].insert(c.S.get());
  }
}

void Hub::take(Console& c, const proto::Envelope& env) {
  console::TakeRequest t;
  if (env.Decode(t)) return errorTo(c, env.ID, "bad_payload", "bad take request");
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Ticket& x) { return x.ID == t.RequestID; });
  if (it == queue_.end()) return errorTo(c, env.ID, "no_request", "that request is no longer in line");
  if (!it->Conn) return errorTo(c, env.ID, "offline", "the customer's computer is offline right now");
  Session& s = newSession("request", c.Tech, it->Hello);
  s.DevicePub = it->Hello.PublicKey;
  s.DeviceID = deviceID(s.DevicePub);
  s.Request = it->Request;
  s.Ticket = it->ID;
  AgentPtr conn = it->Conn;
  conns_.erase(conn.get());
  queue_.erase(it);
  // The agent reconnects at once as the session.
  conn->Post(Msg(proto::kTypeRequestTaken, "", proto::RequestTaken{s.ID, s.TechName}));
  log_.Info("request taken", {{"request", s.Ticket}, {"session", s.ID}, {"tech", c.Tech}});
  sendPositions();
  queueChanged();
  notice(s, "Request taken; waiting for the customer's computer to connect to the session.");
  sessionsChanged(c.Tech);
}

void Hub::openDevice(Console& c, const proto::Envelope& env) {
  console::OpenDeviceRequest r;
  if (env.Decode(r)) return errorTo(c, env.ID, "bad_payload", "bad request");
  auto id = devices_ ? devices_->Identity(r.DeviceID) : std::nullopt;
  if (!id) return errorTo(c, env.ID, "no_device", "no such computer");
  for (auto& [sid, s] : sessions_) {
    if (s.DeviceID == r.DeviceID && s.Kind == "unattended" && s.State != console::kStateEnded) {
      return errorTo(c, env.ID, "busy", "a session is already open on that computer");
    }
  }
  proto::Hello h;
  h.PublicKey = id->first;
  Session& s = newSession("unattended", c.Tech, h);
  s.DeviceID = r.DeviceID;
  s.Customer = id->second;
  if (base::Error err = devices_->Jump(r.DeviceID, s.ID, s.TechName)) {
    shorts_.erase(s.Short);
    sessions_.erase(s.ID);
    return errorTo(c, env.ID, "offline", err.Text());
  }
  log_.Info("unattended session opened", {{"session", s.ID}, {"device", r.DeviceID}, {"tech", c.Tech}});
  notice(s, "Waiting for the computer to join the session.");
  sessionsChanged(c.Tech);
  DevicesChanged();
}

// "Remove computer": the enrollment is revoked, and any unattended session on it ends.
void Hub::removeDevice(Console& c, const proto::Envelope& env) {
  console::OpenDeviceRequest r;
  if (env.Decode(r)) return errorTo(c, env.ID, "bad_payload", "bad request");
  if (!devices_) return errorTo(c, env.ID, "no_device", "no such computer");
  if (base::Error err = devices_->Remove(r.DeviceID, c.Tech)) return errorTo(c, env.ID, "no_device", err.Text());
  for (auto& [sid, s] : sessions_) {
    if (s.DeviceID == r.DeviceID && s.Kind == "unattended" && s.State != console::kStateEnded) {
      endSession(s, "the computer was removed", "this computer was removed by the technician");
    }
  }
  log_.Info("computer removed by technician", {{"device", r.DeviceID}, {"tech", c.Tech}});
  sendTo(c, Msg(console::kRemoveDevice, "", console::OpenDeviceRequest{r.DeviceID}, 0, env.ID));
}

void Hub::installCode(Console& c, const proto::Envelope& env) {
  if (!installCodes_) return errorTo(c, env.ID, "unavailable", "enrollment is not available on this server");
  sendTo(c, Msg(console::kInstallCode, "", installCodes_(c.Tech), 0, env.ID));
}

void Hub::TokenEnded(const std::string& token) {
  std::vector<SocketPtr> out;
  for (auto& [_, c] : consoles_) {
    if (c.Authed && c.Token == token) {
      c.Authed = false;
      out.push_back(c.S);
    }
  }
  for (auto& s : out) s->Close(1008, "signed out");
}

// Consoles whose token expired or was revoked, or whose account's password changed (by
// the command line, in another process): closed, and such a token is revoked.
void Hub::closeSignedOut() {
  std::vector<SocketPtr> out;
  for (auto& [_, c] : consoles_) {
    if (!c.Authed) continue;
    auto who = tokens_->Check(c.Token);
    auto account = who ? accounts_->Find(c.Tech, kRoleTechnician) : std::nullopt;
    if (account && account->Password.Hash == c.PasswordHash) continue;
    tokens_->Revoke(c.Token);
    c.Authed = false;
    out.push_back(c.S);
  }
  for (auto& s : out) s->Close(1008, "signed out");
}

Hub::Session* Hub::ownedSession(const Console& c, const std::string& sid) {
  auto it = sessions_.find(sid);
  if (it == sessions_.end() || it->second.Tech != c.Tech) return nullptr;
  return &it->second;
}

void Hub::sendTo(Console& c, const proto::Envelope& env) { c.S->PostText(proto::EncodeEnvelope(env)); }

void Hub::errorTo(Console& c, uint64_t replyTo, std::string_view code, std::string message) {
  sendTo(c, Msg(console::kError, "", proto::Error{std::string(code), std::move(message)}, 0, replyTo));
}

void Hub::toTech(const std::string& tech, const proto::Envelope& env) {
  std::string text = proto::EncodeEnvelope(env);
  for (auto& [_, c] : consoles_) {
    if (c.Authed && c.Tech == tech) c.S->PostText(text);
  }
}

void Hub::toTechBinary(const std::string& tech, const Session& s, std::string_view data, const AgentPtr& from) {
  std::string framed;
  framed.reserve(data.size() + 4);
  framed.push_back(char(s.Short >> 24));
  framed.push_back(char(s.Short >> 16));
  framed.push_back(char(s.Short >> 8));
  framed.push_back(char(s.Short));
  framed.append(data);
  for (auto& [_, c] : consoles_) {
    if (!c.Authed || c.Tech != tech) continue;
    c.S->PostBinary(framed);
    if (c.S->Buffered() > opts_.HighWater && from) {
      from->PauseReading();
      c.PausedAgents[from.get()] = from;
    }
  }
}

}  // namespace zelk::devserver
