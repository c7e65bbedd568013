// An agent made by hand: a signed hello of the test's choosing and then any bytes at
// all, for the paths a well-behaved session client never takes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "net/tls.h"
#include "net/url.h"
#include "net/websocket.h"
#include "proto/envelope.h"
#include "proto/signing.h"

namespace zelk::devserver::testing {

class RawAgent {
 public:
  RawAgent(const std::string& base, const std::string& pin, std::string key = "") : base_(base), pin_(pin) {
    if (key.empty()) {
      auto k = proto::NewPrivateKey();
      if (k) key = *k;
    }
    key_ = key;
  }
  ~RawAgent() { Drop(); }

  const std::string& Key() const { return key_; }

  // Dials and says hello; the "hello_ok" payload, or the refusal as "code: message".
  // edit changes the hello before it is signed.
  base::Result<proto::HelloOK> Hello(const std::string& code, const std::string& resume, const std::string& terms,
                                     int64_t clockOffset = 0, std::function<void(proto::Hello&)> edit = {}) {
    auto tls = net::TLSConfig({pin_});
    auto url = net::ParseURL(base_ + "/agent/v1/ws");
    if (!tls || !url) return base::NewError("bad set-up");
    net::WebSocketOptions o;
    o.ReadLimit = 4 << 20;
    auto ws = net::DialWebSocket(base::Background(), *url, *tls, o);
    if (!ws) return ws.err();
    ws_ = *ws;
    proto::Hello h;
    h.ProtocolVersion = 1;
    h.AgentVersion = "abc1234";
    h.OS = "linux";
    h.OSVersion = "Test OS";
    h.Arch = "amd64";
    h.Hostname = "RAW";
    h.Mode = "attended";
    h.Code = code;
    h.ResumeSID = resume;
    h.TermsVersion = terms;
    h.Timestamp = std::chrono::duration_cast<std::chrono::seconds>(base::Now().time_since_epoch()).count() +
                  clockOffset;
    if (edit) edit(h);
    if (base::Error err = proto::SignHello(h, key_)) return err;
    SendText(proto::EncodeEnvelope(proto::NewEnvelope("hello", "", h)));
    auto first = Next();
    if (!first) return base::NewError("no answer");
    if (first->Type == "error") {
      proto::Error e;
      (void)first->Decode(e);
      return base::NewError(e.Code + ": " + e.Message);
    }
    proto::HelloOK ok;
    if (first->Type != "hello_ok" || first->Decode(ok)) return base::NewError("unexpected " + first->Type);
    return ok;
  }

  void SendText(const std::string& text) {
    if (ws_) (void)ws_->WriteText(base::Background(), text);
  }
  void SendBinary(const std::string& data) {
    if (ws_) (void)ws_->WriteBinary(base::Background(), data);
  }

  // The next text message as an envelope (binary ones are skipped), within timeout.
  std::optional<proto::Envelope> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!ws_) return std::nullopt;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), timeout);
    for (;;) {
      auto m = ws_->Read(ctx);
      if (!m) {
        cancel();
        return std::nullopt;
      }
      if (m->Binary) continue;
      auto e = proto::DecodeEnvelope(m->Data);
      cancel();
      if (!e) return std::nullopt;
      return *e;
    }
  }
  std::optional<proto::Envelope> NextOfType(const std::string& type,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      auto e = Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!e) return std::nullopt;
      if (e->Type == type) return e;
    }
    return std::nullopt;
  }

  void Drop() {
    if (ws_) ws_->CloseNow();
    ws_.reset();
  }

 private:
  std::string base_, pin_, key_;
  std::shared_ptr<net::WebSocket> ws_;
};

}  // namespace zelk::devserver::testing
