// One screen session with one viewer: a stream loop that captures one monitor
// (the primary one unless the viewer picks another), encodes the changed tiles and sends them, and the viewer's input
// going the other way. Two transports: WebRTC (a "screen" and an "input" data
// channel, signalled over the session socket) and the relay (tile frames as
// binary messages on the session socket, input as "screen_input" messages).
//
// Threads: the stream loop runs on a thread of its own that holds a reference
// to the session, so the session lives until the loop has ended; the WebRTC
// stack calls in on its own threads, which only hand work over. A session
// never holds its lock while it calls the stack, the capturer, the injector,
// a send function or the end report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "proto/messages.h"
#include "screen/capturer.h"
#include "screen/injector.h"
#include "screen/input.h"
#include "screen/peer_connection.h"

namespace zelk::screen {

// Sends one typed message (a payload record as JSON) to the server.
using Send = std::function<base::Error(std::string_view type, base::json::RawJSON payload)>;
// Sends one binary message on the session socket.
using SendBinary = std::function<base::Error(std::string_view bytes)>;
// Called once, with the reason, when the session closes.
using OnEnd = std::function<void(const std::string& reason)>;

// Where tile frames go: the "screen" data channel, or the session socket.
class Sink {
 public:
  virtual ~Sink() = default;
  // Bytes queued and not yet sent.
  virtual uint64_t BufferedAmount() = 0;
  virtual base::Error Send(std::string_view bytes) = 0;
};

// The session socket as the relay's way for tile frames: a send that queues
// the message behind the socket's other messages (which go first), and the
// bytes queued and not yet on the wire (none when it is not given).
struct Relay {
  Relay(SendBinary send = {}, std::function<uint64_t()> unsent = {})
      : Send(std::move(send)), Unsent(std::move(unsent)) {}
  SendBinary Send;
  std::function<uint64_t()> Unsent;
};

class relaySink : public Sink {
 public:
  explicit relaySink(Relay relay) : relay_(std::move(relay)) {}
  uint64_t BufferedAmount() override { return relay_.Unsent ? relay_.Unsent() : 0; }
  base::Error Send(std::string_view bytes) override { return relay_.Send(bytes); }

 private:
  Relay relay_;
};

// What a session is built from; tests put fakes here.
struct Factories {
  std::function<base::Result<std::unique_ptr<Capturer>>()> capturer = NewCapturer;
  std::function<base::Result<std::unique_ptr<Injector>>()> injector = NewInjector;
  std::function<base::Result<std::shared_ptr<PeerConnection>>(const PeerConfig&, PeerHandlers)> peer =
      NewPeerConnection;
};

// The stream loop's timing; tests shorten it.
struct Timing {
  std::chrono::milliseconds frame{66};        // at most one frame per this, from the start of a capture
  std::chrono::milliseconds fullEvery{10000};  // a full frame at least this often
  std::chrono::milliseconds retry{300};        // after a failed capture
  std::chrono::milliseconds poll{10};          // of the sink's buffer while it is over the limit
  uint64_t bufferLimit = 1 << 20;              // bytes queued in the sink before capture waits, at most
  std::chrono::milliseconds lag{100};          // the link's time for what is queued in the sink, at most
  std::chrono::milliseconds statsEvery{10000};  // the link's figures in the log, at most this often
};

class Session;
class Link;

// Starts a session for the request (its mode already normalised). The relay
// ("transport" "relay") starts streaming at once; WebRTC sends the offer and
// streams once the viewer's "screen" channel opens.
base::Result<std::shared_ptr<Session>> Start(Send send, Relay relay, base::Logger log, OnEnd onEnd,
                                             const proto::ScreenStart& request, Factories f = {}, Timing t = {});

class Session : public std::enable_shared_from_this<Session> {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The viewer's answer: applies it, then the candidates that came before it.
  base::Error Answer(const std::string& sdp);
  // One viewer candidate (RTCIceCandidateInit JSON); held until the answer is applied.
  base::Error AddCandidate(std::string_view json);
  // Closes once: the first caller's reason is the one reported.
  void Close(const std::string& reason);
  // One input event from the viewer (any thread). Returns soon: the events are
  // injected on the session's input thread, in the order they came.
  void Input(std::string_view event);
  // Events waiting for the input thread at most; a caller with more waits its turn.
  static constexpr size_t kMaxQueuedInput = 4096;
  std::string Mode() const;
  void SetMode(const std::string& mode);
  // Shares another monitor from the next frame on (an ID of "screen_displays";
  // empty for the primary one).
  void SetDisplay(const std::string& id);
  const std::string& ViewerID() const { return viewerID; }

  bool Closed();
  // Waits until the stream loop has ended (true), or the time is up; true at once when none runs.
  bool WaitStreamEnded(std::chrono::milliseconds timeout);

 private:
  friend base::Result<std::shared_ptr<Session>> Start(Send, Relay, base::Logger, OnEnd,
                                                      const proto::ScreenStart&, Factories, Timing);
  struct Private {};

 public:
  Session(Private, std::string viewer, Send send, base::Logger log, OnEnd on_end, Factories f, Timing t);

 private:
  base::Error startWebRTC(const proto::ScreenStart& req);
  // Starts the stream loop on a new thread, once.
  void startStream(std::shared_ptr<Sink> sink);
  // The input thread: injects what waits, in order, until the session closes.
  void injectLoop();
  void stream(std::shared_ptr<Sink> sink);
  // The monitor the viewer asked for, once after each change (stream loop).
  std::optional<std::string> takeDisplayChange();
  // Reads the monitors of the last capture; when they changed, tells the viewer
  // ("screen_displays"), and falls back to the primary one when the monitor
  // asked for is gone. True when another monitor than before was captured.
  bool followMonitors(Capturer& c, MonitorSet& last);
  // The link's figures as last logged: bytes a second, quality, budget in bytes.
  struct Figures {
    int64_t rate = 0;
    int quality = 0;
    int64_t budget = 0;
  };
  using Clock = std::chrono::steady_clock;
  // Logs the link's figures when they changed, at most once per statsEvery.
  void logFigures(const Link& link, Figures& logged, std::optional<Clock::time_point>& at);
  // Sends "screen_stop" with the viewer and a reason; a failure is ignored.
  void sendStop(const std::string& reason);
  // Signalling messages in the order they were made, the offer first: one
  // thread at a time sends them, never a stack thread.
  void queueSignal(std::string_view type, proto::WebRTCSignal msg);
  void startDrain();
  void drainSignals();
  std::shared_ptr<PeerConnection> peer();

  const std::string viewerID;
  const Send send;
  const base::Logger log;
  const OnEnd onEnd;
  const Factories factories;
  const Timing timing;
  std::atomic<std::shared_ptr<const std::string>> mode;
  std::atomic<bool> refresh{false};
  // Where the technician last moved the pointer (x and y in 1/65535 of the
  // screen, packed), and whether the stream loop has yet to see it.
  std::atomic<uint32_t> pointer{0};
  std::atomic<bool> pointerMoved{false};
  // The tile bytes the viewer says it has received, once it says so: what is
  // on its way beyond the stack's own count (sent by SCTP, waiting in the
  // network's queues) is then seen too.
  std::atomic<uint64_t> acked{0};
  std::atomic<uint64_t> acks{0};  // acknowledgements received: the viewer is still there
  std::atomic<bool> acking{false};
  base::Context stopped;  // ends when the session closes: every wait of the stream loop watches it
  std::function<void()> stop;
  // Held by the stream loop around each tile it sends; Close passes through it
  // once, so no tile frame follows a closed session's end report.
  std::mutex sendMu;

  std::mutex mu;
  std::shared_ptr<PeerConnection> pc;  // none for the relay
  std::shared_ptr<DataChannel> screenChannel;
  std::shared_ptr<DataChannel> inputChannel;
  bool remoteSet = false;
  std::vector<CandidateInit> pending;
  bool closed = false;
  std::shared_ptr<Capturer> cap;
  std::shared_ptr<Injector> inj;
  bool injFailed = false;
  std::string wantedDisplay;  // asked for by the viewer; empty: the primary monitor
  bool displayChanged = false;
  std::string shownDisplay;  // the monitor of the last frame
  std::string injDisplay;    // the monitor the injector was told about
  // Input waiting for the input thread, oldest first. A move right behind a
  // move takes its place: of a burst of moves only the newest position counts.
  std::deque<InputEvent> inputQueue;
  std::condition_variable inputCV;  // events queued, room made, or the end
  bool inputEnding = false;         // the session goes: the input thread ends
  std::thread inputThread;
  std::thread streamThread;
  bool streamEnded = false;
  std::condition_variable streamCV;
  bool offerSent = false;
  struct Signal {
    std::string type;
    proto::WebRTCSignal msg;
  };
  std::vector<Signal> signals;
  bool draining = false;
};

}  // namespace zelk::screen
