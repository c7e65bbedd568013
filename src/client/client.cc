#include "client/client.h"

#include <thread>

#include "base/clock.h"
#include "base/duration.h"
#include "base/fsutil.h"
#include "base/utf8.h"
#include "client/backoff.h"
#include "files/upload.h"
#include "net/tls.h"
#include "net/url.h"
#include "net/websocket.h"
#include "proto/envelope.h"
#include "proto/signing.h"
#include "sysinfo/host.h"

namespace zelk::client {

using namespace std::chrono_literals;

namespace {
constexpr auto kHelloOKWait = 20s;
constexpr auto kWriteAllowance = 30s;
// A clipboard text of 1 MiB as JSON at worst (a control character escaped takes 6 bytes).
constexpr uint64_t kIncomingLimit = 7 * 1024 * 1024;
constexpr auto kHeartbeatEvery = 30s;
// When the session is over, how long Run waits for its handler threads: their
// results can no longer be sent, and a hung one must not hold the session's end.
constexpr auto kHandlerWait = 2s;
// A stop from outside closes the connection in order within this: the last words
// (a share's stop with its reason) reach the server, and a dead one cannot hold the end.
constexpr auto kStopCloseWait = 2s;
}  // namespace

Client::~Client() {
  lateClosers_.JoinAll();
  workers_.JoinAll();
  summaries_.JoinAll();
}

void Client::state(const std::string& name, const std::string& detail) {
  if (UI) UI->State(name, detail);
}

base::Error Client::Run(const base::Context& ctx, std::string code) {
  {
    std::lock_guard lk(mu);
    if (!JoinSession.empty() && sid.empty()) sid = JoinSession;
    if (!JoinSession.empty() && ResumeApproved) {
      approved = true;
      if (techName.empty()) techName = ResumeTechName;
    }
  }
  Activity::Options told;
  told.show = [ui = UI](const std::string& text) {
    if (ui) ui->System(text);
  };
  if (!ActivityFile.empty()) told.record = std::make_shared<ActivityLog>(base::PathFromUTF8(ActivityFile));
  told.session = [this] {
    std::lock_guard lk(mu);
    return sid;
  };
  told.log = log();
  activity_ = std::make_unique<Activity>(std::move(told));
  state("connecting", "");
  base::Error result;
  int counter = 0;
  for (;;) {
    bool ended_by_user;
    {
      std::lock_guard lk(mu);
      ended_by_user = userEnded;
    }
    bool reached = false;
    // Once the user has ended the session, no new connection may give it back to the technician.
    base::Error err = ended_by_user ? Ended("client_ended") : attempt(ctx, code, &reached);
    {
      // Whatever the server answered after the user ended the session (a code
      // refused, a session not found) must not start anything new.
      std::lock_guard lk(mu);
      if (userEnded) err = Ended("client_ended");
    }
    stopScreen("connection closed");
    if (auto* ended = base::As<EndedError>(err)) {
      {
        std::lock_guard lk(mu);
        endReason = ended->Reason;
      }
      state("ended", ended->Reason);
      result = base::Error();
      break;
    }
    if (base::Is(err, ErrInvalidCode) || base::Is(err, ErrTermsRequired) || base::Is(err, ErrAccountRequired) ||
        base::Is(err, ErrRateLimited) || base::Is(err, ErrPinMismatch)) {
      state("ended", err.Text());
      result = err;
      break;
    }
    if (ctx.Done()) {
      result = ctx.Err();
      break;
    }
    if (reached) counter = 0;
    if (base::Is(err, errRequestTaken)) {
      code.clear();
      continue;
    }
    bool have_sid;
    bool session_or_request;
    {
      std::lock_guard lk(mu);
      have_sid = !sid.empty();
      session_or_request = have_sid || Request.has_value();
    }
    auto delay = Backoff(counter, backoffCap(InitialMax, session_or_request));
    // The error may carry the server's words ("server error <code>: <message>").
    log().Warn("disconnected; will retry",
               {{"err", base::LogText(err.Text())}, {"in", std::chrono::round<std::chrono::milliseconds>(delay)}});
    state("reconnecting", "retrying in " + base::FormatDuration(delay));
    if (!waitBackoff(ctx, delay)) {
      if (ctx.Done()) {
        result = ctx.Err();
        break;
      }
      continue;  // the user ended the session during the wait: the check above ends it
    }
    if (have_sid) code.clear();
    counter++;
  }
  workers_.JoinFor(kHandlerWait);
  abortUploads("the session ended");
  {
    std::lock_guard lk(mu);
    clipboard.ended = true;
  }
  updateClipboard();
  activity_->Flush();  // the listings still held back are told before Run returns
  return result;
}

bool Client::waitBackoff(const base::Context& ctx, std::chrono::nanoseconds delay) {
  auto [wait_ctx, wake] = base::WithCancel(ctx);
  {
    std::lock_guard lk(mu);
    if (userEnded) return false;
    wakeBackoff = wake;
  }
  bool ended_early = wait_ctx.WaitFor(delay);
  {
    std::lock_guard lk(mu);
    wakeBackoff = nullptr;
  }
  return !ended_early;
}

proto::Hello Client::buildHello(const std::string& code, const std::string& session) {
  proto::Hello h;
  h.ProtocolVersion = 1;
  h.AgentVersion = Version;
  h.OS = sysinfo::kOS;
  h.OSVersion = OSVersion;
  h.Arch = sysinfo::kArch;
  h.Hostname = Hostname.empty() ? sysinfo::hostName() : Hostname;
  h.Mode = "attended";
  h.Code = code;
  h.ResumeSID = session;
  if (code.empty() && session.empty()) {
    std::lock_guard lk(mu);
    if (Request) {
      h.Request = *Request;
      if (!requestID.empty()) h.Request->ResumeID = requestID;
    }
  }
  h.TermsVersion = TermsVersion;
  h.Timestamp = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count();
  return h;
}

base::Error Client::attempt(const base::Context& ctx, const std::string& code, bool* reached) {
  auto tls = net::TLSConfig(Pins);
  if (!tls.ok()) return tls.err();
  if (ClientCert) {
    if (base::Error e = tls->SetClientCert(ClientCert->CertPEM, ClientCert->Key)) return e;
  }
  auto url = net::EndpointURL(ServerURL, "/agent/v1/ws");
  if (!url.ok()) return url.err();
  net::WebSocketOptions opts;
  opts.HandshakeTimeout = 20s;
  opts.ReadLimit = kIncomingLimit;
  // Until hello_ok, End stops the attempt at once: a user who ended the session
  // does not wait for a dial or an answer that can no longer matter.
  auto [try_ctx, stop_try] = base::WithCancel(ctx);
  struct Forget {
    Client* c;
    std::function<void()> stop;
    ~Forget() {
      {
        std::lock_guard lk(c->mu);
        c->stopAttempt = nullptr;
      }
      stop();
    }
  } forget{this, stop_try};
  {
    std::lock_guard lk(mu);
    if (userEnded) return Ended("client_ended");
    stopAttempt = stop_try;
  }
  auto dialed = net::DialWebSocket(try_ctx, *url, *tls, opts);
  if (!dialed.ok()) {
    if (dialed.err().Text().find("does not match pinned key") != std::string::npos) return ErrPinMismatch;
    return dialed.err();
  }
  std::shared_ptr<net::WebSocket> conn = *dialed;
  auto [conn_ctx, cancel_conn] = base::WithCancel(try_ctx);
  std::jthread heartbeat;
  bool hello_ok = false;

  // Every way out after the dial: end what runs under the connection, drop
  // this connection's commands, then cut the socket.
  struct Cleanup {
    Client* c;
    std::function<void()> cancel;
    std::jthread* heartbeat;
    bool* hello_ok;
    std::shared_ptr<net::WebSocket> conn;
    ~Cleanup() {
      cancel();
      if (heartbeat->joinable()) heartbeat->join();
      if (*hello_ok) {
        {
          std::unique_lock lk(c->mu);
          // An act for this connection under way (a consent being answered) finishes
          // first; later ones find the connection gone.
          c->actingDone.wait(lk, [&] { return c->acting == 0; });
          if (c->ws == conn) c->ws.reset();
          c->serving = base::Context();
          c->stopServing = nullptr;
        }
        c->execs.CancelAll();
      }
      conn->CloseNow();
    }
  } cleanup{this, cancel_conn, &heartbeat, &hello_ok, conn};

  std::string session;
  {
    std::lock_guard lk(mu);
    session = sid;
  }
  proto::Hello hello = buildHello(code, session);
  if (base::Error e = proto::SignHello(hello, Key)) return e;
  if (base::Error e =
          conn->WriteText(try_ctx, proto::EncodeEnvelope(proto::NewEnvelope(proto::kTypeHello, "", hello))))
    return e;

  auto [first_ctx, cancel_first] = base::WithTimeout(try_ctx, kHelloOKWait);
  auto first = conn->Read(first_ctx);
  cancel_first();
  if (!first.ok()) return first.err();
  auto env = proto::DecodeEnvelope(first->Data);
  if (!env.ok()) return env.err();

  if (env->Type == proto::kTypeError) {
    proto::Error perr;
    if (env->Decode(perr)) perr = proto::Error{};
    if (perr.Code == proto::kCodeInvalidCode) return ErrInvalidCode;
    if (perr.Code == proto::kCodeRateLimited) return ErrRateLimited;
    if (perr.Code == proto::kCodeTermsRequired) return ErrTermsRequired;
    if (perr.Code == proto::kCodeAccountRequired) return ErrAccountRequired;
    if (perr.Code == proto::kCodeSessionNotFound) return Ended("session no longer exists");
    return base::NewError("server error " + perr.Code + ": " + perr.Message);
  }
  if (env->Type != proto::kTypeHelloOK) return base::NewError("unexpected " + env->Type + " before hello_ok");
  proto::HelloOK ok;
  if (base::Error e = env->Decode(ok)) return e;

  bool is_approved;
  bool ended_by_user;
  std::string tech;
  auto [serving_ctx, stop_serving] = base::WithCancel(conn_ctx);
  {
    std::lock_guard lk(mu);
    ws = conn;
    sid = ok.SessionID;
    short_ = ok.Short;
    is_approved = approved;
    ended_by_user = userEnded;
    tech = techName;
    stopAttempt = nullptr;  // connected: End now says goodbye to the server first
    serving = serving_ctx;
    stopServing = stop_serving;
  }
  hello_ok = true;
  *reached = true;
  if (ended_by_user) {
    // The user ended the session while this connection was being made: the
    // technician must not get it back.
    (void)send(ctx, proto::kTypeSessionEnd, 0, proto::SessionEnd{"client_ended"});
    (void)conn->Close(net::kCloseNormal, "client ended");
    return Ended("client_ended");
  }
  if (ok.SessionID.empty()) {
    state("queued", "");
  } else if (ok.Resumed && is_approved) {
    // Rejoined without a question: the name comes from this client's consent, or the marker.
    if (!tech.empty() && activity_) activity_->SetTechnician(tech);
    state("active", tech);
    active(ok.SessionID, tech);
  } else {
    state("awaiting_consent", "");
  }

  // The reads end with the connection, not with ctx: when ctx ends (the program is
  // being stopped: a logout, a lost display) the heartbeat's thread closes the
  // connection in order, after what was written before (a share's stop with its
  // reason), and that ends the reads. An abort could lose those last messages.
  auto [reads_ctx, end_reads] = base::WithCancel(base::Background());
  heartbeat = std::jthread([this, c = conn_ctx, ctx, conn, end_reads] {
    while (!c.WaitFor(kHeartbeatEvery)) (void)send(c, proto::kTypeHeartbeat, 0, proto::Heartbeat{});
    if (ctx.Done()) (void)conn->Close(net::kCloseGoingAway, "agent stopping", kStopCloseWait);
    end_reads();
  });
  return readLoop(conn_ctx, reads_ctx, *conn);
}

base::Error Client::sendEnvelope(const base::Context& ctx, std::string_view type, uint64_t reply_to,
                                 base::json::RawJSON payload) {
  std::shared_ptr<net::WebSocket> conn;
  proto::Envelope env;
  {
    std::lock_guard lk(mu);
    conn = ws;
    env.SID = sid;
    env.ID = ++nextID;
  }
  if (!conn) return base::NewError("not connected");
  env.Type = type;
  env.ReplyTo = reply_to;
  env.Payload = std::move(payload);
  auto [wctx, cancel] = base::WithTimeout(ctx, kWriteAllowance);
  base::Error err = conn->WriteText(wctx, proto::EncodeEnvelope(std::move(env)));
  cancel();
  return err;
}

base::Error Client::sendBinary(const base::Context& ctx, std::string_view data) {
  std::shared_ptr<net::WebSocket> conn;
  {
    std::lock_guard lk(mu);
    conn = ws;
  }
  if (!conn) return base::NewError("not connected");
  auto [wctx, cancel] = base::WithTimeout(ctx, kWriteAllowance);
  base::Error err = conn->WriteBinary(wctx, data);
  cancel();
  return err;
}

base::Result<Client::BinaryStream> Client::binaryStream() {
  BinaryStream out;
  {
    std::lock_guard lk(mu);
    out.ws_ = ws;
  }
  if (!out.ws_) return base::NewError("not connected");
  return out;
}

uint64_t Client::unsent() {
  std::shared_ptr<net::WebSocket> conn;
  {
    std::lock_guard lk(mu);
    conn = ws;
  }
  return conn ? conn->Unsent() : 0;
}

std::string Client::BinaryStream::Buffer() { return ws_->Buffer(); }

base::Error Client::BinaryStream::Send(const base::Context& ctx, std::string frame) {
  return ws_->QueueBinary(ctx, kWriteAllowance, std::move(frame));
}

base::Error Client::BinaryStream::Flush(const base::Context& ctx) { return ws_->Flush(ctx); }

void Client::End() {
  std::function<void()> wake, stop;
  {
    std::lock_guard lk(mu);
    userEnded = true;
    wake = wakeBackoff;
    if (!ws) stop = stopAttempt;
  }
  if (wake) wake();
  if (stop) stop();
  (void)send(base::Background(), proto::kTypeSessionEnd, 0, proto::SessionEnd{"client_ended"});
  std::shared_ptr<net::WebSocket> conn;
  {
    std::lock_guard lk(mu);
    conn = ws;
  }
  if (!conn) return;
  // Give the server a moment to take the session_end before the socket goes.
  lateClosers_.Spawn([conn] {
    std::this_thread::sleep_for(1s);
    (void)conn->Close(net::kCloseNormal, "client ended");
  });
}

std::string Client::EndReason() {
  std::lock_guard lk(mu);
  return endReason;
}

bool Client::Interrupted() {
  std::string r = EndReason();
  return r == "agent_disconnected" || r == "session no longer exists";
}

base::Error Client::SendChat(std::string_view line) {
  // Unicode white space too: a pasted line may carry no-break spaces.
  std::string_view text = base::TrimSpace(line);
  if (text.empty()) return base::Error();
  proto::Chat m;
  m.Body = text;
  return send(base::Background(), proto::kTypeChat, 0, m);
}

void Client::StopScreen() { stopScreen("stopped by the client"); }

void Client::stopScreen(const std::string& reason) {
  if (Handlers) Handlers->ScreenStop(*this, reason);
}

base::Context Client::servingContext() {
  std::lock_guard lk(mu);
  return serving;
}

void Client::forConnection(const base::Context& ctx, const std::function<void()>& act) {
  {
    std::lock_guard lk(mu);
    if (ctx.Done()) return;
    acting++;
  }
  act();
  {
    std::lock_guard lk(mu);
    acting--;
  }
  actingDone.notify_all();
}

bool Client::isApproved() {
  std::lock_guard lk(mu);
  return approved;
}

void Client::active(const std::string& session_id, const std::string& tech) {
  {
    std::lock_guard lk(mu);
    techName = tech;
  }
  if (OnActive && !session_id.empty()) OnActive(session_id, tech);
}

uint32_t Client::shortID() {
  std::lock_guard lk(mu);
  return short_;
}

uint64_t Client::addExec(const std::string& stream_id, std::function<void()> cancel) {
  return execs.Add(stream_id, std::move(cancel));
}

void Client::cancelExec(const std::string& stream_id) { (void)execs.Cancel(stream_id); }

bool Client::cancelDownload(uint64_t transfer_id) { return downloads.Cancel(transfer_id); }

bool Client::uploadPlace(uint64_t transfer_id) {
  std::lock_guard lk(mu);
  return uploads.size() < kMaxUploads || uploads.count(transfer_id) > 0;
}

void Client::addUpload(uint64_t transfer_id, std::shared_ptr<files::Upload> u) {
  std::shared_ptr<files::Upload> replaced;
  {
    std::lock_guard lk(mu);
    auto& slot = uploads[transfer_id];
    replaced = std::move(slot);
    slot = std::move(u);
  }
  if (replaced) replaced->Abort();
}

std::shared_ptr<files::Upload> Client::upload(uint64_t transfer_id) {
  std::lock_guard lk(mu);
  auto it = uploads.find(transfer_id);
  return it == uploads.end() ? nullptr : it->second;
}

std::shared_ptr<files::Upload> Client::dropUpload(uint64_t transfer_id) {
  std::lock_guard lk(mu);
  auto it = uploads.find(transfer_id);
  if (it == uploads.end()) return nullptr;
  auto u = std::move(it->second);
  uploads.erase(it);
  return u;
}

void Client::abortUploads(const std::string& reason) {
  std::map<uint64_t, std::shared_ptr<files::Upload>> all;
  {
    std::lock_guard lk(mu);
    all.swap(uploads);
  }
  for (auto& [id, u] : all) {
    u->Abort();
    if (activity_) activity_->UploadEnded(id, reason);
  }
}

}  // namespace zelk::client
