// The WebRTC stack as the screen session uses it: one peer connection with
// ordered, in-band negotiated data channels, signalled over the session socket.
// peer_connection_gst.cc implements it on GStreamer's webrtcbin, in a module of its own that
// is loaded on the first WebRTC session (webrtc_module.h).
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

// Called on the connection's own event thread (never on one of the stack's), one at a time and
// in the order of the events; later events wait, so handlers return soon. No handler runs once
// Close has returned. The end of candidate gathering is not reported.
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
  // Bytes sent and still held by the stack: the channel's own queue and what
  // its SCTP has taken but not sent yet.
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
  // The line comes from SdpMLineIndex, else from SdpMid. An empty candidate (the end of the
  // peer's candidates) is accepted and does nothing.
  virtual base::Error AddICECandidate(const CandidateInit& c) = 0;
  // Returns at once, waiting only for a handler running on another thread; safe twice, also from
  // a handler. No handler runs once it returned, and every later call fails. The stack is taken
  // down afterwards on the connection's own thread (channels closed, then the pipeline stopped).
  virtual void Close() = 0;
};

// Loads the WebRTC module (and with it GStreamer) on first use. Fails with "webrtc is not
// available: …" when the module or a GStreamer plugin is missing, and with "webrtc is not
// available in this build" where no module is built.
base::Result<std::shared_ptr<PeerConnection>> NewPeerConnection(const PeerConfig& cfg, PeerHandlers handlers);

}  // namespace zelk::screen
