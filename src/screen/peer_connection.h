// The WebRTC stack as the screen session uses it: one peer connection with
// ordered, in-band negotiated data channels, signalled over the session socket.
// peer_connection_gst.cc implements it on GStreamer's webrtcbin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proto/messages.h"

namespace zelk::screen {

// An ICE candidate in its W3C RTCIceCandidateInit form.
struct CandidateInit {
  std::string Candidate;  // "candidate:..." as written in SDP, without "a="
  std::optional<std::string> SdpMid;
  std::optional<int64_t> SdpMLineIndex;
  std::optional<std::string> UsernameFragment;
};
// The JSON text of a candidate init; null for missing values.
std::string CandidateJSON(const CandidateInit& c);
base::Result<CandidateInit> ParseCandidateInit(std::string_view json);

struct PeerConfig {
  std::vector<proto::ICEServer> ICEServers;
  bool RelayOnly = false;  // ICE transport policy "relay" instead of "all"
};

// Called on the stack's own threads: they must only hand work over, never block.
struct PeerHandlers {
  std::function<void(const CandidateInit&)> OnICECandidate;    // a new local candidate
  std::function<void(const std::string& state)> OnStateChange;  // "new", "connecting", "connected",
                                                                 // "disconnected", "failed", "closed"
};
struct ChannelHandlers {
  std::function<void()> OnOpen;
  std::function<void(std::string_view bytes)> OnMessage;  // text or binary, as sent
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual uint64_t BufferedAmount() = 0;
  // One binary message.
  virtual base::Error Send(std::string_view bytes) = 0;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // An ordered, reliable channel, negotiated in-band.
  virtual base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label,
                                                                       ChannelHandlers handlers) = 0;
  // Returns the offer's SDP.
  virtual base::Result<std::string> CreateOffer() = 0;
  virtual base::Error SetLocalDescription(const std::string& offer_sdp) = 0;
  virtual base::Error SetRemoteDescription(const std::string& answer_sdp) = 0;
  virtual base::Error AddICECandidate(const CandidateInit& c) = 0;
  // Never blocks on the stack's threads; safe twice; no handler runs once it returned.
  virtual void Close() = 0;
};

// Fails with "webrtc is not available in this build" where no stack is built in.
base::Result<std::shared_ptr<PeerConnection>> NewPeerConnection(const PeerConfig& cfg, PeerHandlers handlers);

}  // namespace zelk::screen
