// NewPeerConnection: the PeerConnection interface over the WebRTC module's C functions.
#include <mutex>
#include <vector>

#include "screen/ice_servers.h"
#include "screen/peer_connection.h"
#include "screen/webrtc_loader.h"

namespace zelk::screen {

namespace {

constexpr size_t kErrSize = 512;

// The handlers of one connection and its channels, shared by the connection object and the
// module. The module lets go of them (release) once it has taken the stack down, on its event
// thread, after the last handler has returned; the box itself lives on while the connection
// object does, since a channel may still be asked for after a close.
struct handlerBox {
  PeerHandlers peer;
  std::mutex mu;  // guards channels and self
  std::vector<std::unique_ptr<ChannelHandlers>> channels;
  std::shared_ptr<handlerBox> self;  // the module's hold, dropped by release
};

void onCandidate(void* user, unsigned mline, const char* mid, const char* candidate) {
  auto* box = static_cast<handlerBox*>(user);
  if (!box->peer.OnICECandidate) return;
  CandidateInit c;
  c.Candidate = candidate;
  if (mid) c.SdpMid = mid;
  c.SdpMLineIndex = mline;
  box->peer.OnICECandidate(c);
}

void onState(void* user, const char* state) {
  auto* box = static_cast<handlerBox*>(user);
  if (box->peer.OnStateChange) box->peer.OnStateChange(state);
}

// The handlers go at once (they may hold what holds the connection); the box goes with the
// last of its two holders.
void release(void* user) {
  auto* box = static_cast<handlerBox*>(user);
  PeerHandlers peer;
  std::vector<std::unique_ptr<ChannelHandlers>> channels;
  std::shared_ptr<handlerBox> self;
  {
    std::lock_guard lk(box->mu);
    peer = std::move(box->peer);
    channels.swap(box->channels);
    self = std::move(box->self);
  }
}

void onOpen(void* user) {
  auto* h = static_cast<ChannelHandlers*>(user);
  if (h->OnOpen) h->OnOpen();
}

void onMessage(void* user, const void* data, size_t size) {
  auto* h = static_cast<ChannelHandlers*>(user);
  if (h->OnMessage) h->OnMessage(std::string_view(static_cast<const char*>(data), size));
}

class moduleChannel : public DataChannel {
 public:
  moduleChannel(const zelk_webrtc_api* api, zelk_webrtc_dc* dc) : api_(api), dc_(dc) {}
  ~moduleChannel() override { api_->dc_free(dc_); }
  moduleChannel(const moduleChannel&) = delete;
  moduleChannel& operator=(const moduleChannel&) = delete;

  uint64_t BufferedAmount() override { return api_->dc_buffered_amount(dc_); }
  base::Error Send(std::string_view bytes) override {
    char err[kErrSize] = {};
    if (api_->dc_send(dc_, bytes.data(), bytes.size(), err, sizeof err) != 0) return base::NewError(err);
    return {};
  }

 private:
  const zelk_webrtc_api* api_;
  zelk_webrtc_dc* dc_;
};

class modulePeer : public PeerConnection {
 public:
  modulePeer(const zelk_webrtc_api* api, zelk_webrtc_pc* pc, std::shared_ptr<handlerBox> box)
      : api_(api), pc_(pc), box_(std::move(box)) {}
  ~modulePeer() override { api_->pc_free(pc_); }
  modulePeer(const modulePeer&) = delete;
  modulePeer& operator=(const modulePeer&) = delete;

  base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label,
                                                               ChannelHandlers handlers) override {
    auto h = std::make_unique<ChannelHandlers>(std::move(handlers));
    zelk_webrtc_dc_callbacks cb{h.get(), onOpen, onMessage};
    {
      // Kept before the channel exists: its handlers may run as soon as it does.
      std::lock_guard lk(box_->mu);
      box_->channels.push_back(std::move(h));
    }
    char err[kErrSize] = {};
    zelk_webrtc_dc* dc = api_->dc_new(pc_, label.c_str(), &cb, err, sizeof err);
    if (!dc) return base::NewError(err);
    return std::shared_ptr<DataChannel>(std::make_shared<moduleChannel>(api_, dc));
  }

  base::Result<std::string> CreateOffer() override {
    char err[kErrSize] = {};
    char* sdp = api_->create_offer(pc_, err, sizeof err);
    if (!sdp) return base::NewError(err);
    std::string out = sdp;
    api_->free_text(sdp);
    return out;
  }

  base::Error SetLocalDescription(const std::string& offer_sdp) override {
    char err[kErrSize] = {};
    if (api_->set_local_offer(pc_, offer_sdp.c_str(), err, sizeof err) != 0) return base::NewError(err);
    return {};
  }

  base::Error SetRemoteDescription(const std::string& answer_sdp) override {
    char err[kErrSize] = {};
    if (api_->set_remote_answer(pc_, answer_sdp.c_str(), err, sizeof err) != 0) return base::NewError(err);
    return {};
  }

  base::Error AddICECandidate(const CandidateInit& c) override {
    char err[kErrSize] = {};
    int mline = c.SdpMLineIndex && *c.SdpMLineIndex >= 0 && *c.SdpMLineIndex <= 0xffff
                    ? static_cast<int>(*c.SdpMLineIndex)
                    : -1;
    if (api_->add_candidate(pc_, mline, c.SdpMid ? c.SdpMid->c_str() : nullptr, c.Candidate.c_str(), err,
                            sizeof err) != 0)
      return base::NewError(err);
    return {};
  }

  void Close() override { api_->close(pc_); }

 private:
  const zelk_webrtc_api* api_;
  zelk_webrtc_pc* pc_;
  std::shared_ptr<handlerBox> box_;
};

}  // namespace

base::Result<std::shared_ptr<PeerConnection>> NewPeerConnection(const PeerConfig& cfg, PeerHandlers handlers) {
  auto servers = ToStackICEServers(cfg.ICEServers);
  if (!servers.ok()) return servers.err();
  auto api = loadWebRTCModule();
  if (!api.ok()) return api.err();

  std::vector<const char*> turn;
  for (const auto& t : servers->Turn) turn.push_back(t.c_str());
  zelk_webrtc_config c{};
  c.stun_server = servers->Stun.empty() ? nullptr : servers->Stun.c_str();
  c.turn_servers = turn.data();
  c.turn_count = turn.size();
  c.relay_only = cfg.RelayOnly ? 1 : 0;

  auto box = std::make_shared<handlerBox>();
  box->peer = std::move(handlers);
  box->self = box;
  zelk_webrtc_pc_callbacks cb{box.get(), onCandidate, onState, release};
  char err[kErrSize] = {};
  zelk_webrtc_pc* pc = (*api)->pc_new(&c, &cb, err, sizeof err);
  if (!pc) {
    box->self.reset();  // a connection that never came up is never released by the module
    return base::NewError(err);
  }
  return std::shared_ptr<PeerConnection>(std::make_shared<modulePeer>(*api, pc, std::move(box)));
}

}  // namespace zelk::screen
