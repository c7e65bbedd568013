// A technician console in C++ for the dev server's tests and benchmarks: signs in over
// HTTPS, speaks the console protocol on "/console/ws", and keeps what arrives so a test
// can wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/json.h"
#include "net/https.h"
#include "net/tls.h"
#include "net/url.h"
#include "net/websocket.h"
#include "proto/envelope.h"

namespace zelk::devserver::testing {

using namespace std::chrono_literals;

// One HTTPS request to the dev server with its pin; the body as received.
inline base::Result<net::Response> Call(const std::string& base, const std::string& pin, const std::string& method,
                                        const std::string& path, const std::string& body = "",
                                        const std::string& token = "") {
  auto tls = net::TLSConfig({pin});
  if (!tls) return tls.err();
  auto url = net::ParseURL(base + path);
  if (!url) return base::NewError("bad URL " + base + path);
  net::Request req{method, *url, {}, body};
  if (!body.empty()) req.Headers.push_back({"Content-Type", "application/json"});
  if (!token.empty()) req.Headers.push_back({"Authorization", "Bearer " + token});
  net::HTTPClient http(*tls, 30s);
  return http.Do(base::Background(), req, 1 << 20);
}

struct Signed {
  std::string Token;
  static constexpr auto Fields() { return std::tuple{base::json::Field("token", &Signed::Token)}; }
};

// A technician's token from the console sign-in.
inline base::Result<std::string> SignIn(const std::string& base, const std::string& pin, const std::string& email,
                                        const std::string& password, const std::string& path = "/console/api/login") {
  auto r = Call(base, pin, "POST", path, "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}");
  if (!r) return r.err();
  if (r->Status != 200) return base::NewError("sign-in: " + r->StatusLine() + " " + r->Body);
  Signed s;
  if (base::Error err = base::json::Decode(r->Body, s)) return err;
  return s.Token;
}

class ConsoleClient {
 public:
  struct In {
    bool Binary = false;
    std::string Data;
    proto::Envelope Env;  // text messages
  };

  static base::Result<std::unique_ptr<ConsoleClient>> Connect(const std::string& base, const std::string& pin,
                                                              const std::string& token, bool auth = true) {
    auto tls = net::TLSConfig({pin});
    if (!tls) return tls.err();
    auto url = net::ParseURL(base + "/console/ws");
    if (!url) return base::NewError("bad URL " + base);
    net::WebSocketOptions o;
    o.ReadLimit = 8 << 20;
    auto ws = net::DialWebSocket(base::Background(), *url, *tls, o);
    if (!ws) return ws.err();
    std::unique_ptr<ConsoleClient> c(new ConsoleClient(*ws));
    if (auth) {
      c->Send("auth", "", "{\"token\":\"" + token + "\"}");
      if (!c->NextOfType("welcome", 10s)) return base::NewError("no welcome");
    }
    return c;
  }

  ~ConsoleClient() { Close(); }

  void Close() {
    ctx_.second();
    if (ws_) ws_->CloseNow();
    if (reader_.joinable()) reader_.join();
  }

  // Sends a request numbered by this console; returns the number.
  uint64_t Send(const std::string& type, const std::string& sid, const std::string& payloadJSON = "") {
    proto::Envelope e = proto::NewEnvelope(type, sid);
    e.ID = ++next_;
    if (!payloadJSON.empty()) {
      auto raw = base::json::RawJSON::Parse(payloadJSON);
      if (raw) e.Payload = *raw;
    }
    SendRaw(proto::EncodeEnvelope(e));
    return e.ID;
  }
  base::Error SendRaw(const std::string& text) { return ws_->WriteText(base::Background(), text); }
  base::Error SendBinary(const std::string& data) { return ws_->WriteBinary(base::Background(), data); }

  // The first message not yet taken that match accepts, waiting up to timeout.
  std::optional<In> Next(std::function<bool(const In&)> match, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    std::optional<In> found;
    cv_.wait_for(lk, timeout, [&] {
      for (auto it = in_.begin(); it != in_.end(); ++it) {
        if (match(*it)) {
          found = std::move(*it);
          in_.erase(it);
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::optional<In> NextOfType(const std::string& type, std::chrono::milliseconds timeout,
                               const std::string& sid = "") {
    return Next([&](const In& m) { return !m.Binary && m.Env.Type == type && (sid.empty() || m.Env.SID == sid); },
                timeout);
  }
  // The first snapshot or message of type for which pred holds; earlier ones of that type are dropped.
  std::optional<In> WaitFor(const std::string& type, std::function<bool(const In&)> pred,
                            std::chrono::milliseconds timeout) {
    return Next([&](const In& m) { return !m.Binary && m.Env.Type == type && pred(m); }, timeout);
  }
  bool Closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  // Messages that came and were not taken.
  std::deque<In> Pending() {
    std::lock_guard lk(mu_);
    return in_;
  }
  // Binary messages are counted and handed to this instead of kept, when set (large transfers).
  std::function<void(std::string_view)> OnBinary;

 private:
  explicit ConsoleClient(std::shared_ptr<net::WebSocket> ws) : ws_(std::move(ws)), ctx_(base::WithCancel(base::Background())) {
    reader_ = std::thread([this] {
      for (;;) {
        auto m = ws_->Read(ctx_.first);
        if (!m) break;
        In in;
        in.Binary = m->Binary;
        if (in.Binary && OnBinary) {
          OnBinary(m->Data);
          continue;
        }
        in.Data = std::move(m->Data);
        if (!in.Binary) {
          auto e = proto::DecodeEnvelope(in.Data);
          if (e) in.Env = std::move(*e);
        }
        std::lock_guard lk(mu_);
        in_.push_back(std::move(in));
        cv_.notify_all();
      }
      std::lock_guard lk(mu_);
      closed_ = true;
      cv_.notify_all();
    });
  }

  std::shared_ptr<net::WebSocket> ws_;
  std::pair<base::Context, std::function<void()>> ctx_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<In> in_;
  bool closed_ = false;
  uint64_t next_ = 0;
};

}  // namespace zelk::devserver::testing
