#include <thread>
#include <utility>

#include "client/client.h"
#include "net/websocket.h"
#include "proto/envelope.h"

namespace zelk::client {

using namespace std::chrono_literals;

namespace {
constexpr auto kConsentWait = 180s;

bool AlwaysHandled(std::string_view type) {
  return type == proto::kTypeSessionRequest || type == proto::kTypeSessionEnd || type == proto::kTypeError;
}
}  // namespace

base::Error Client::readLoop(const base::Context& ctx, const base::Context& reads, net::WebSocket& conn) {
  base::Error ended;
  for (;;) {
    auto msg = conn.Read(reads);
    if (!msg.ok()) {
      std::lock_guard lk(mu);
      if (userEnded) return Ended("client_ended");
      return msg.err();
    }
    if (msg->Binary) {
      if (Handlers) Handlers->Binary(*this, ctx, msg->Data);
      continue;
    }
    auto env = proto::DecodeEnvelope(msg->Data);
    if (!env.ok()) return env.err();

    if (env->Type == proto::kTypeRequestTaken) {
      proto::RequestTaken taken;
      if (env->Decode(taken) || taken.SessionID.empty()) continue;
      {
        std::lock_guard lk(mu);
        sid = taken.SessionID;
        Request.reset();
        requestID.clear();
      }
      log().Info("request taken",
                 {{"session", base::LogText(taken.SessionID)}, {"tech", base::LogText(taken.TechName)}});
      return errRequestTaken;
    }
    if (env->Type == proto::kTypeRequestQueued) {
      proto::RequestQueued q;
      if (env->Decode(q)) continue;
      bool changed;
      {
        std::lock_guard lk(mu);
        changed = q.RequestID != requestID;
        requestID = q.RequestID;
      }
      state("queued", std::to_string(q.Position));
      if (changed && OnQueued) OnQueued(q.RequestID);
      continue;
    }
    if (!AlwaysHandled(env->Type) && !isApproved()) {
      log().Warn("ignoring request before consent", {{"type", base::LogText(env->Type)}});
      continue;
    }
    if (env->Type == proto::kTypeSessionEnd) {
      proto::SessionEnd end;
      if (env->Decode(end)) end = proto::SessionEnd{};
      return Ended(end.Reason);
    }
    dispatch(ctx, *env, msg->Data);
  }
}

void Client::dispatch(const base::Context& ctx, const proto::Envelope& env, std::string_view message) {
  const std::string& t = env.Type;
  // What the technician asked for runs under work, which a withdrawn consent ends;
  // answers that report an end (exec_exit) still go out under the connection's ctx.
  base::Context work = servingContext();
  // Decodes the payload; a payload that does not fit drops the message.
  auto decode = [&](auto& rec) { return !env.Decode(rec); };
  // Runs fn on a thread of its own under a context that a cancel by key in table ends
  // (exec_cancel, file_cancel). Registered before the thread starts, so a cancel right
  // behind the request finds it; the thread removes only its own entry, as a later
  // request may reuse the key. Named, not a structured binding: the lambda captures them
  // (clang before 16 cannot).
  auto cancellable = [&](auto& table, const auto& key, auto fn) {
    auto made = base::WithCancel(work);
    base::Context op = made.first;
    auto cancel = made.second;
    uint64_t token = table.Add(key, cancel);
    spawn([&table, key, op, cancel, token, fn] {
      fn(op);
      table.Remove(key, token);
      cancel();
    });
  };

  if (t == proto::kTypeError) {
    proto::Error e;
    if (env.Decode(e)) e = proto::Error{};
    log().Warn("server error", {{"code", base::LogText(e.Code)}, {"message", base::LogText(e.Message)}});
  } else if (t == proto::kTypeChat) {
    proto::Chat m;
    if (decode(m) && UI) UI->Chat(m);
  } else if (t == proto::kTypeAIStatus) {
    proto::AIStatus a;
    if (decode(a) && UI) UI->AIStatus(a);
  } else if (t == proto::kTypeSummary) {
    proto::Summary s;
    // The summary window stays until the user closes it, also after the session:
    // the client waits for it when it goes, so its creator keeps the interface till then.
    if (decode(s) && UI) summaries_.Spawn([ui = UI, s] { ui->Summary(s); });
  } else if (t == proto::kTypeClipboard) {
    proto::Clipboard m;
    if (decode(m)) onClipboard(m);
  } else if (t == proto::kTypeSessionRequest) {
    proto::SessionRequest r;
    if (!decode(r)) return;
    // The question closes with the connection, and Run waits for the thread.
    spawn([this, ctx, r] { askConsent(ctx, r); });
  } else if (!Handlers) {
    return;
  } else if (t == proto::kTypeExec) {
    proto::Exec r;
    if (!decode(r)) return;
    cancellable(execs, r.StreamID, [this, ctx, r](const base::Context& cmd) { Handlers->Exec(*this, ctx, cmd, r); });
  } else if (t == proto::kTypeExecCancel) {
    proto::ExecCancel r;
    if (decode(r)) cancelExec(r.StreamID);
  } else if (t == proto::kTypeSysinfo) {
    if (!listings_.Add([this, work, id = env.ID] { Handlers->Sysinfo(*this, work, id); })) {
      proto::SysinfoResult busy;
      busy.Error = kBusyText;
      (void)send(work, proto::kTypeSysinfoResult, env.ID, busy);
    }
  } else if (t == proto::kTypeFileList) {
    proto::FileList r;
    if (decode(r) && !listings_.Add([this, work, id = env.ID, r] { Handlers->FileList(*this, work, id, r); })) {
      proto::FileListResult busy;
      busy.Path = r.Path;
      busy.Error = kBusyText;
      (void)send(work, proto::kTypeFileListResult, env.ID, busy);
    }
  } else if (t == proto::kTypeFileGet) {
    proto::FileGet r;
    if (!decode(r)) return;
    cancellable(downloads, r.TransferID,
                [this, work, r](const base::Context& transfer) { Handlers->FileGet(*this, work, transfer, r); });
  } else if (t == proto::kTypeFilePut) {
    proto::FilePut r;
    if (decode(r)) Handlers->FilePut(*this, ctx, r);
  } else if (t == proto::kTypeFileCancel) {
    proto::FileCancel r;
    if (decode(r)) Handlers->FileCancel(*this, ctx, r);
  } else if (t == proto::kTypeScreenStart) {
    proto::ScreenStart r;
    if (decode(r)) spawn([this, work, r] { Handlers->ScreenStart(*this, work, r); });
  } else if (t == proto::kTypeScreenStop) {
    Handlers->ScreenStop(*this, "stopped by technician");
  } else if (t == proto::kTypeScreenMode) {
    proto::ScreenMode r;
    if (decode(r)) Handlers->ScreenMode(*this, r.Mode);
  } else if (t == proto::kTypeScreenInput) {
    proto::ScreenInput r;
    // From the message's text: the event's length limit counts the bytes as sent.
    if (!proto::DecodeReceivedPayload(message, r)) Handlers->ScreenInput(*this, r.ViewerID, r.Event);
  } else if (t == proto::kTypeScreenDisplay) {
    proto::ScreenDisplay r;
    if (decode(r)) Handlers->ScreenDisplay(*this, r);
  } else if (t == proto::kTypeWebRTCAnswer || t == proto::kTypeICECandidate) {
    proto::WebRTCSignal r;
    if (decode(r)) Handlers->Signal(*this, t, r);
  }
}

void Client::askConsent(const base::Context& ctx, const proto::SessionRequest& req) {
  if (Unattended) {
    forConnection(ctx, [&] {
      activity_->SetTechnician(req.TechName);  // named before the first request can be served
      {
        std::lock_guard lk(mu);
        approved = true;
      }
      log().Info("session approved automatically (unattended access)", {{"tech", base::LogText(req.TechName)}});
      proto::SessionConsent c;
      c.Unattended = true;
      c.Approved = true;
      (void)send(ctx, proto::kTypeSessionConsent, 0, c);
      state("active", req.TechName);
      active(req.SessionID, req.TechName);
    });
    return;
  }
  bool allowed = false;
  {
    auto [qctx, cancel] = base::WithTimeout(ctx, kConsentWait);
    allowed = UI && UI->Consent(qctx, req);
    cancel();
  }
  // When the connection is gone by now: no answer, no change.
  forConnection(ctx, [&] {
    if (allowed) activity_->SetTechnician(req.TechName);  // named before the first request can be served
    bool withdrawn;
    {
      std::lock_guard lk(mu);
      withdrawn = approved && !allowed;
      approved = allowed;
    }
    // A refusal withdraws an earlier consent: nothing more is served to this technician.
    if (withdrawn) withdraw(ctx);
    proto::SessionConsent c;
    c.Approved = allowed;
    (void)send(ctx, proto::kTypeSessionConsent, 0, c);
    if (allowed) {
      state("active", req.TechName);
      active(req.SessionID, req.TechName);
    } else if (withdrawn) {
      state("awaiting_consent", "");
      std::string session;
      {
        std::lock_guard lk(mu);
        session = sid;
      }
      if (OnWithdrawn) OnWithdrawn(session);
    }
  });
}

void Client::withdraw(const base::Context& ctx) {
  // Later requests (after a new consent) run under a fresh context.
  auto [fresh, stop] = base::WithCancel(ctx);
  std::function<void()> old;
  {
    std::lock_guard lk(mu);
    old = std::exchange(stopServing, stop);
    serving = fresh;
  }
  // Running commands are cancelled (their exec_exit says so), listings, downloads
  // and the inventory stop, uploads are dropped with their temporary files.
  if (old) old();
  abortUploads("cancelled");
  stopScreen("consent withdrawn");
}

}  // namespace zelk::client
