// The WebRTC side of a session: the peer connection with its two channels,
// the offer, the candidates both ways, and the viewer's answer.
#include "base/detached.h"
#include "screen/ice_servers.h"
#include "screen/session.h"

namespace zelk::screen {

namespace {

// The "screen" data channel as the stream loop's sink.
class channelSink : public Sink {
 public:
  explicit channelSink(std::shared_ptr<DataChannel> ch) : ch_(std::move(ch)) {}
  uint64_t BufferedAmount() override { return ch_->BufferedAmount(); }
  base::Error Send(std::string_view bytes) override { return ch_->Send(bytes); }

 private:
  std::shared_ptr<DataChannel> ch_;
};

}  // namespace

base::Error Session::startWebRTC(const proto::ScreenStart& req) {
  // The stack gets what it can use of the list; each entry left out is told once.
  auto servers = ToStackICEServers(req.ICEServers);
  if (!servers.ok()) return servers.err();
  for (const auto& why : servers->Skipped) log.Warn("ICE server left out", {{"err", base::LogText(why)}});
  PeerConfig cfg;
  cfg.ICEServers = req.ICEServers;
  cfg.RelayOnly = req.RelayOnly;

  // The stack calls these on its own threads: they only hand work over.
  std::weak_ptr<Session> weak = weak_from_this();
  PeerHandlers h;
  h.OnICECandidate = [weak](const CandidateInit& c) {
    auto s = weak.lock();
    if (!s) return;
    proto::WebRTCSignal m;
    m.ViewerID = s->viewerID;
    m.Candidate = CandidateJSON(c);
    s->queueSignal(proto::kTypeICECandidate, std::move(m));
  };
  h.OnStateChange = [weak](const std::string& state) {
    auto s = weak.lock();
    if (!s) return;
    s->log.Info("screen connection", {{"state", state}});
    if (state == "failed" || state == "closed") {
      // Closing reports the end to the server and the user: not on a stack thread,
      // unless none can be started.
      std::string why = "connection " + state;
      if (base::StartDetached([s, why] { s->Close(why); })) s->Close(why);
    }
  };
  auto made = factories.peer(cfg, std::move(h));
  if (!made.ok()) return made.err();
  std::shared_ptr<PeerConnection> p = *made;
  {
    std::lock_guard lk(mu);
    pc = p;
  }
  // A session that failed to start is dropped without an end report.
  auto fail = [&](base::Error err) {
    {
      std::lock_guard lk(mu);
      closed = true;
      stop();
    }
    p->Close();
    return err;
  };

  ChannelHandlers screen_handlers;
  screen_handlers.OnOpen = [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::shared_ptr<DataChannel> ch;
    {
      std::lock_guard lk(s->mu);
      ch = s->screenChannel;
    }
    if (ch) s->startStream(std::make_shared<channelSink>(ch));
  };
  auto screen_ch = p->CreateDataChannel("screen", std::move(screen_handlers));
  if (!screen_ch.ok()) return fail(screen_ch.err());
  {
    std::lock_guard lk(mu);
    screenChannel = *screen_ch;
  }
  ChannelHandlers input_handlers;
  input_handlers.OnMessage = [weak](std::string_view bytes) {
    if (auto s = weak.lock()) s->Input(bytes);
  };
  auto input_ch = p->CreateDataChannel("input", std::move(input_handlers));
  if (!input_ch.ok()) return fail(input_ch.err());
  {
    std::lock_guard lk(mu);
    inputChannel = *input_ch;
  }

  auto offer = p->CreateOffer();
  if (!offer.ok()) return fail(offer.err());
  if (base::Error err = p->SetLocalDescription(*offer)) return fail(err);
  proto::WebRTCSignal o;
  o.ViewerID = viewerID;
  o.SDP = *offer;
  if (base::Error err = send(proto::kTypeWebRTCOffer, base::json::EncodeRaw(o))) return fail(err);

  // Candidates gathered before the offer went out follow it now.
  bool drain;
  {
    std::lock_guard lk(mu);
    offerSent = true;
    drain = !signals.empty() && !draining;
    if (drain) draining = true;
  }
  if (drain) startDrain();
  return base::Error();
}

void Session::queueSignal(std::string_view type, proto::WebRTCSignal msg) {
  {
    std::lock_guard lk(mu);
    if (closed) return;
    signals.push_back({std::string(type), std::move(msg)});
    if (!offerSent || draining) return;
    draining = true;
  }
  startDrain();
}

void Session::startDrain() {
  // Sends happen off the stack's threads; without a thread of its own the caller drains.
  if (base::StartDetached([self = shared_from_this()] { self->drainSignals(); })) drainSignals();
}

void Session::drainSignals() {
  for (;;) {
    std::vector<Signal> batch;
    {
      std::lock_guard lk(mu);
      if (signals.empty() || closed) {
        signals.clear();
        draining = false;
        return;
      }
      batch.swap(signals);
    }
    for (const auto& s : batch) (void)send(s.type, base::json::EncodeRaw(s.msg));
  }
}

base::Error Session::Answer(const std::string& sdp) {
  auto p = peer();
  if (!p) return base::NewError("not a WebRTC session");
  if (base::Error err = p->SetRemoteDescription(sdp)) return err;
  std::vector<CandidateInit> taken;
  {
    std::lock_guard lk(mu);
    remoteSet = true;
    taken.swap(pending);
  }
  for (const auto& c : taken) (void)p->AddICECandidate(c);  // one the stack refuses is skipped
  return base::Error();
}

base::Error Session::AddCandidate(std::string_view json) {
  auto p = peer();
  if (!p) return base::NewError("not a WebRTC session");
  auto c = ParseCandidateInit(json);
  if (!c.ok()) return c.err();
  {
    std::lock_guard lk(mu);
    if (!remoteSet) {
      pending.push_back(std::move(*c));
      return base::Error();
    }
  }
  return p->AddICECandidate(*c);
}

}  // namespace zelk::screen
