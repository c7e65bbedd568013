#include "jump/presence.h"

#include <thread>

#include "client/backoff.h"
#include "client/errors.h"
#include "client/api.h"
#include "net/tls.h"
#include "net/url.h"
#include "net/websocket.h"
#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::jump {

const base::Error ErrRevoked =
    base::NewError("this computer's support certificate was revoked; reinstall with a new install code");
const base::Error ErrBadJumpURL = base::NewError("bad jump URL");

namespace {

constexpr auto kHandshake = std::chrono::seconds(20);
constexpr auto kWriteLimit = std::chrono::seconds(15);
constexpr auto kHelloOKWait = std::chrono::seconds(20);
constexpr auto kHeartbeat = std::chrono::seconds(30);
constexpr uint64_t kReadLimit = 32768;

// The socket URL: https only, path + "/agent/v1/jump", host and query kept.
base::Result<net::URL> jumpSocketURL(const std::string& jumpURL) {
  auto u = net::ParseURL(jumpURL);
  if (!u || u->Scheme != "https") return ErrBadJumpURL;
  net::URL w = net::WithEndpoint(*u, "/agent/v1/jump");
  w.Scheme = "wss";
  return w;
}

template <class T>
base::Error sendOn(net::WebSocket& ws, const base::Context& ctx, std::string_view type, const T& payload) {
  auto [wctx, cancel] = base::WithTimeout(ctx, kWriteLimit);
  base::Error err = ws.WriteText(wctx, proto::EncodeEnvelope(proto::NewEnvelope(type, "", payload)));
  cancel();
  return err;
}

bool realWait(const base::Context& ctx, std::chrono::nanoseconds d) { return ctx.WaitFor(d); }

}  // namespace

void Reconnector::Reconnect() {
  std::function<void()> cancel;
  {
    std::lock_guard lk(mu);
    // Between connections there is nothing to cut: the next hello reads the flag anew
    // (and a wait for the next attempt is not cut short).
    if (!cancel_) return;
    asked_ = true;
    cancel = cancel_;
  }
  cancel();
}

void Reconnector::Arm(std::function<void()> cancel) {
  std::lock_guard lk(mu);
  cancel_ = std::move(cancel);
}

bool Reconnector::Done() {
  std::lock_guard lk(mu);
  cancel_ = nullptr;
  return std::exchange(asked_, false);
}

std::chrono::nanoseconds presenceDelay(bool connected, int attempt) {
  return client::Backoff(connected ? 0 : attempt, kPresenceBackoffCap);
}

Outcome presenceOnce(const base::Context& ctx, const PresenceArgs& args) {
  auto tls = net::TLSConfig(args.Cfg.JumpPins);
  if (!tls.ok()) return {false, tls.err()};
  if (base::Error err = tls->SetClientCert(args.Cert.CertPEM, args.Cert.Key)) return {false, err};
  auto url = jumpSocketURL(args.Cfg.JumpURL);
  if (!url.ok()) return {false, url.err()};

  net::WebSocketOptions opts;
  opts.HandshakeTimeout = kHandshake;
  opts.ReadLimit = kReadLimit;
  auto dialed = net::DialWebSocket(ctx, *url, *tls, opts);
  if (!dialed.ok()) {
    if (auto* refused = base::As<net::UpgradeRefused>(dialed.err());
        refused && (refused->Status == 401 || refused->Status == 403))
      return {false, ErrRevoked};
    return {false, client::MapPinFailure(dialed.err())};
  }
  std::shared_ptr<net::WebSocket> ws = *dialed;

  // The connection's context: its end stops the heartbeat; the socket goes on every way out.
  auto [conn_ctx, cancel_conn] = base::WithCancel(ctx);
  std::jthread heartbeat;
  struct Cleanup {
    std::function<void()> cancel;
    std::jthread* heartbeat;
    std::shared_ptr<net::WebSocket> ws;
    ~Cleanup() {
      cancel();
      if (heartbeat->joinable()) heartbeat->join();
      ws->CloseNow();
    }
  } cleanup{cancel_conn, &heartbeat, ws};

  proto::JumpHello hello{args.AgentVersion, args.OSVersion, args.Hostname, args.Unattended && args.Unattended()};
  if (base::Error err = sendOn(*ws, conn_ctx, proto::kTypeJumpHello, hello)) return {false, err};

  {
    auto [rctx, cancel] = base::WithTimeout(conn_ctx, kHelloOKWait);
    auto first = ws->Read(rctx);
    cancel();
    std::string why = first.ok() ? "" : first.err().Text();
    bool ok = false;
    if (first.ok() && !first->Binary) {
      auto env = proto::DecodeEnvelope(first->Data);
      ok = env.ok() && env->Type == proto::kTypeHelloOK;
    }
    if (!ok) {
      base::Error err = base::NewError("no hello_ok: " + why);
      return {false, first.ok() ? err : base::Error::WrapText(first.err(), err.Text())};
    }
  }

  args.Log.Info("installed client online", {{"device", args.Cfg.DeviceID}});
  heartbeat = std::jthread([ws, hctx = conn_ctx] {
    while (!hctx.WaitFor(kHeartbeat)) (void)sendOn(*ws, hctx, proto::kTypeHeartbeat, proto::Heartbeat{});
  });

  for (;;) {
    auto msg = ws->Read(conn_ctx);
    if (!msg.ok()) return {true, msg.err()};
    if (msg->Binary) continue;
    auto env = proto::DecodeEnvelope(msg->Data);
    if (!env.ok() || env->Type != proto::kTypeJumpSession) continue;
    proto::JumpSession js;
    if (env->Decode(js) || js.SessionID.empty()) continue;
    args.Log.Info("technician connecting", {{"session", js.SessionID}, {"tech", js.TechName}});
    if (args.Start && args.Sessions) {
      args.Sessions->Spawn([start = args.Start, js] { start(js.SessionID, js.TechName); });
    }
  }
}

base::Error Presence(const base::Context& ctx, const PresenceArgs& args) {
  auto wait = args.Wait ? args.Wait : realWait;
  int attempt = 0;
  for (;;) {
    Outcome o;
    bool again = false;
    {
      auto [conn_ctx, cancel] = base::WithCancel(ctx);
      if (args.Reconnect) args.Reconnect->Arm(cancel);
      o = presenceOnce(conn_ctx, args);
      again = args.Reconnect && args.Reconnect->Done();
      cancel();
    }
    if (ctx.Done()) return ctx.Err();
    if (base::Is(o.Err, ErrRevoked) || base::Is(o.Err, client::ErrPinMismatch)) return o.Err;
    if (again) {
      // The owner closed it to say something new in the hello: no back-off.
      attempt = 0;
      continue;
    }
    auto delay = presenceDelay(o.Connected, attempt);
    args.Log.Warn("presence disconnected; retrying",
                  {{"err", o.Err}, {"in", std::chrono::round<std::chrono::seconds>(delay)}});
    if (wait(ctx, delay)) return ctx.Err();
    attempt = nextAttempt(o.Connected, attempt);
  }
}

}  // namespace zelk::jump
