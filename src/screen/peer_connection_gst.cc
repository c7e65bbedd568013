// The WebRTC module on GStreamer's webrtcbin: one pipeline per peer connection.
//
// webrtcbin reports everything on threads of its own (its "webrtc:pc" task thread, libnice's
// and SCTP's streaming threads). Those are never blocked: each signal handler here only queues
// an event for the connection's own event thread, which calls the agent's callbacks one at a
// time. Close flips a flag under the connection's lock (dropping queued and later events) and
// leaves the taking down (channels closed, pipeline to NULL, objects released) to the event
// thread, which ends when that is done.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <malloc.h>
#endif

#include "screen/gst_plugins.h"
#include "screen/sctp_sent.h"
#include "screen/webrtc_module.h"

namespace {

using namespace std::chrono_literals;

// DTLS key generation happens while the offer is made; a loaded machine may take seconds.
constexpr auto kPromiseTimeout = 20s;
// Time for the data channels' close to go out before the pipeline stops.
constexpr auto kCloseGrace = 500ms;

int fail(char* err, size_t n, const std::string& text) {
  if (err && n) std::snprintf(err, n, "%s", text.c_str());
  return -1;
}

std::string gerrorText(GError* e, const char* fallback) {
  std::string t = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return t;
}

const char* stateName(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return "new";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return "connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return "disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return "failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return "closed";
  }
  return "";
}

struct Peer;

struct Channel {
  std::atomic<uint64_t> handed{0};  // bytes the stack took for sending
  Peer* peer = nullptr;  // outlived by the peer: it releases its channels last
  GstWebRTCDataChannel* dc = nullptr;
  zelk_webrtc_dc_callbacks cb{};
};

struct Event {
  enum Kind { kCandidate, kState, kOpen, kMessage };
  explicit Event(Kind k) : kind(k) {}
  Kind kind;
  unsigned mline = 0;
  std::string text;  // candidate line, state name, or a text message's bytes
  std::string mid;
  bool hasMid = false;
  Channel* ch = nullptr;
  GBytes* bytes = nullptr;  // a binary message; owned by the event
};

struct Peer {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  zelk_webrtc_pc_callbacks cb{};

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  bool inCallback = false;
  int busy = 0;  // calls from the agent using the GStreamer objects right now
  std::thread::id eventThread;
  std::deque<Event> events;
  std::vector<std::string> mids;  // per m-line, from the local description
  std::string lastState;
  std::vector<std::unique_ptr<Channel>> channels;
  bool anyOpened = false;
  GObject* dtls = nullptr;   // the (bundled) DTLS transport, watched for the viewer's close
  bool dtlsConnected = false;  // guarded by mu
  // What SCTP has sent, read off its packets once its encoder exists.
  zelk::screen::SCTPSent sctpSent;
  std::atomic<bool> sctpWatched{false};
};

}  // namespace

struct zelk_webrtc_pc {
  std::shared_ptr<Peer> peer;
};
struct zelk_webrtc_dc {
  std::shared_ptr<Peer> peer;  // keeps the channel's owner alive
  Channel* ch;
};

namespace {

void dropEvent(Event& e) {
  if (e.bytes) g_bytes_unref(e.bytes);
  e.bytes = nullptr;
}

// From GStreamer's threads: queue and return.
void post(Peer* p, Event e) {
  {
    std::lock_guard lk(p->mu);
    if (!p->closed) {
      if (e.kind == Event::kState) {
        if (e.text == p->lastState) return;
        p->lastState = e.text;
      }
      if (e.kind == Event::kOpen) p->anyOpened = true;
      p->events.push_back(std::move(e));
      p->cv.notify_all();
      return;
    }
  }
  dropEvent(e);
}

void deliver(Peer* p, const Event& e) {
  switch (e.kind) {
    case Event::kCandidate:
      if (p->cb.on_candidate) p->cb.on_candidate(p->cb.user, e.mline, e.hasMid ? e.mid.c_str() : nullptr, e.text.c_str());
      break;
    case Event::kState:
      if (p->cb.on_state) p->cb.on_state(p->cb.user, e.text.c_str());
      break;
    case Event::kOpen:
      if (e.ch->cb.on_open) e.ch->cb.on_open(e.ch->cb.user);
      break;
    case Event::kMessage:
      if (e.ch->cb.on_message) {
        if (e.bytes) {
          gsize n = 0;
          const void* d = g_bytes_get_data(e.bytes, &n);
          e.ch->cb.on_message(e.ch->cb.user, d, n);
        } else {
          e.ch->cb.on_message(e.ch->cb.user, e.text.data(), e.text.size());
        }
      }
      break;
  }
}

// ---- GStreamer signal handlers (webrtcbin's threads) ----

void onICECandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* p = static_cast<Peer*>(data);
  std::string c = candidate ? candidate : "";
  if (c.rfind("a=", 0) == 0) c.erase(0, 2);
  if (c.empty()) return;  // the end of gathering is not reported
  Event e(Event::kCandidate);
  e.mline = mline;
  e.text = std::move(c);
  {
    std::lock_guard lk(p->mu);
    if (mline < p->mids.size()) {
      e.mid = p->mids[mline];
      e.hasMid = true;
    }
  }
  post(p, std::move(e));
}

void onConnectionState(GObject* obj, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(obj, "connection-state", &s, nullptr);
  Event e(Event::kState);
  e.text = stateName(s);
  if (!e.text.empty()) post(static_cast<Peer*>(data), std::move(e));
}

void onChannelOpen(GstWebRTCDataChannel*, gpointer data) {
  auto* ch = static_cast<Channel*>(data);
  Event e(Event::kOpen);
  e.ch = ch;
  post(ch->peer, std::move(e));
}

void onChannelData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto* ch = static_cast<Channel*>(data);
  Event e(Event::kMessage);
  e.ch = ch;
  e.bytes = bytes ? g_bytes_ref(bytes) : g_bytes_new(nullptr, 0);
  post(ch->peer, std::move(e));
}

void onChannelString(GstWebRTCDataChannel*, gchar* str, gpointer data) {
  auto* ch = static_cast<Channel*>(data);
  Event e(Event::kMessage);
  e.ch = ch;
  e.text = str ? str : "";
  post(ch->peer, std::move(e));
}

// webrtcbin 1.22 keeps the connection "connected" when the viewer closes its end: the DTLS
// transport closing after it had connected (the viewer's close_notify) counts as "closed".
void onDTLSState(GObject* obj, GParamSpec*, gpointer data) {
  auto* p = static_cast<Peer*>(data);
  GstWebRTCDTLSTransportState s = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  g_object_get(obj, "state", &s, nullptr);
  bool report = false;
  {
    std::lock_guard lk(p->mu);
    if (s == GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED) p->dtlsConnected = true;
    report = s == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED && p->dtlsConnected;
  }
  if (report) {
    Event e(Event::kState);
    e.text = "closed";
    post(p, std::move(e));
  }
}

// Nobody reads the pipeline's bus: without this its messages would pile up. A dropped message
// is the handler's to release (held messages keep their sources, and so the pipeline, alive).
GstBusSyncReply dropBusMessage(GstBus*, GstMessage* msg, gpointer) {
  gst_message_unref(msg);
  return GST_BUS_DROP;
}

// ---- The connection's event thread ----

void takeDown(Peer* p) {
  // Calls from the agent that were already inside finish first (their waits watch `closed`).
  bool grace;
  {
    std::unique_lock lk(p->mu);
    p->cv.wait(lk, [&] { return p->busy == 0; });
    grace = p->anyOpened;
  }
  for (auto& ch : p->channels) gst_webrtc_data_channel_close(ch->dc);
  if (grace) std::this_thread::sleep_for(kCloseGrace);
  for (auto& ch : p->channels) g_signal_handlers_disconnect_by_data(ch->dc, ch.get());
  g_signal_handlers_disconnect_by_data(p->webrtc, p);
  if (p->dtls) g_signal_handlers_disconnect_by_data(p->dtls, p);
  // Joins webrtcbin's, libnice's and SCTP's threads: nothing reaches p after this.
  gst_element_set_state(p->pipeline, GST_STATE_NULL);
  for (auto& ch : p->channels) g_object_unref(ch->dc);
  p->channels.clear();
  if (p->dtls) g_object_unref(p->dtls);
  p->dtls = nullptr;
  gst_object_unref(p->pipeline);
  p->pipeline = nullptr;
  p->webrtc = nullptr;
#if defined(__GLIBC__)
  // A screen session frees many megabytes of frames and buffers at its end; glibc
  // would keep them for the process's lifetime.
  malloc_trim(0);
#endif
}

void eventLoop(std::shared_ptr<Peer> p) {
  {
    std::lock_guard lk(p->mu);
    p->eventThread = std::this_thread::get_id();
  }
  for (;;) {
    std::unique_lock lk(p->mu);
    p->cv.wait(lk, [&] { return p->closed || !p->events.empty(); });
    if (p->closed) break;
    Event e = std::move(p->events.front());
    p->events.pop_front();
    p->inCallback = true;
    lk.unlock();
    deliver(p.get(), e);
    dropEvent(e);
    lk.lock();
    p->inCallback = false;
    p->cv.notify_all();
  }
  std::deque<Event> left;
  {
    std::lock_guard lk(p->mu);
    left.swap(p->events);
  }
  for (auto& e : left) dropEvent(e);
  takeDown(p.get());
  if (p->cb.release) p->cb.release(p->cb.user);
}

// ---- Calls from the agent ----

// Marks a call as using the GStreamer objects, so the event thread does not release them
// meanwhile; fails once the connection is closed.
class Use {
 public:
  explicit Use(Peer* p) : p_(p) {
    std::lock_guard lk(p_->mu);
    ok_ = !p_->closed;
    if (ok_) p_->busy++;
  }
  ~Use() {
    if (!ok_) return;
    std::lock_guard lk(p_->mu);
    if (--p_->busy == 0) p_->cv.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  bool ok() const { return ok_; }

 private:
  Peer* p_;
  bool ok_;
};

constexpr char kClosed[] = "peer connection is closed";

// A promise whose reply is awaited in short steps, so a Close meanwhile ends the wait.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void promiseDone(GstPromise*, gpointer data) {
  auto* w = static_cast<std::shared_ptr<Waiter>*>(data);
  std::lock_guard lk((*w)->mu);
  (*w)->done = true;
  (*w)->cv.notify_all();
}

void freeWaiter(gpointer data) { delete static_cast<std::shared_ptr<Waiter>*>(data); }

GstPromise* newPromise(const std::shared_ptr<Waiter>& w) {
  return gst_promise_new_with_change_func(promiseDone, new std::shared_ptr<Waiter>(w), freeWaiter);
}

// The promise's reply, or an error text. what names the operation for the texts.
bool awaitPromise(Peer* p, GstPromise* promise, const std::shared_ptr<Waiter>& w, const char* what,
                  const GstStructure** reply, std::string& err) {
  auto deadline = std::chrono::steady_clock::now() + kPromiseTimeout;
  for (;;) {
    {
      std::unique_lock lk(w->mu);
      if (w->cv.wait_for(lk, 50ms, [&] { return w->done; })) break;
    }
    bool closed;
    {
      std::lock_guard lk(p->mu);
      closed = p->closed;
    }
    if (closed || std::chrono::steady_clock::now() > deadline) {
      gst_promise_interrupt(promise);
      err = closed ? kClosed : std::string(what) + " timed out";
      return false;
    }
  }
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    err = std::string(what) + " was interrupted";
    return false;
  }
  *reply = gst_promise_get_reply(promise);
  if (*reply && gst_structure_has_field(*reply, "error")) {
    GError* e = nullptr;
    gst_structure_get(*reply, "error", G_TYPE_ERROR, &e, nullptr);
    err = gerrorText(e, what);
    return false;
  }
  return true;
}

int apiInit(char* err, size_t n) {
  static std::once_flag once;
  static std::string why;
  std::call_once(once, [] {
    GError* e = nullptr;
    if (!gst_init_check(nullptr, nullptr, &e)) {
      why = "GStreamer could not start: " + gerrorText(e, "unknown error");
      return;
    }
    if (std::string w = zelk::screen::loadGstPlugins(); !w.empty()) {
      why = w;
      return;
    }
    // What webrtcbin builds for data channels: ICE (libnice), DTLS, SCTP, and the RTP session
    // elements it creates even without media.
    static constexpr const char* kElements[] = {"webrtcbin", "nicesrc",  "nicesink", "dtlssrtpenc",
                                                "dtlssrtpdec", "sctpenc", "sctpdec",  "rtpbin",
                                                "rtpfunnel"};
    std::string missing;
    for (const char* name : kElements) {
      GstElementFactory* f = gst_element_factory_find(name);
      if (!f) {
        missing += missing.empty() ? "" : ", ";
        missing += name;
      } else {
        gst_object_unref(f);
      }
    }
    if (!missing.empty()) why = "missing GStreamer elements: " + missing;
  });
  if (!why.empty()) return fail(err, n, why);
  return 0;
}

zelk_webrtc_pc* apiPCNew(const zelk_webrtc_config* cfg, const zelk_webrtc_pc_callbacks* cb, char* err,
                         size_t n) try {
  auto p = std::make_shared<Peer>();
  p->cb = *cb;
  p->pipeline = gst_pipeline_new(nullptr);
  p->webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!p->pipeline || !p->webrtc) {
    if (p->webrtc) gst_object_unref(p->webrtc);
    if (p->pipeline) gst_object_unref(p->pipeline);
    fail(err, n, "could not create webrtcbin");
    return nullptr;
  }
  gst_object_ref_sink(p->pipeline);
  gst_bin_add(GST_BIN(p->pipeline), p->webrtc);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(p->pipeline));
  gst_bus_set_sync_handler(bus, dropBusMessage, nullptr, nullptr);
  gst_object_unref(bus);

  g_object_set(p->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
               cfg->relay_only ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
               nullptr);
  GObject* ice = nullptr;
  g_object_get(p->webrtc, "ice-agent", &ice, nullptr);
  if (ice) {
    // No ICE-TCP: its passive candidates listen on every interface, which on Windows brings up
    // the firewall's "Allow access" prompt at the first share. UDP, the relay and TURN serve.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
    // Keepalives that want an answer: without them libnice never notices a viewer that vanished,
    // and the connection would stay "connected" for good. Unanswered ones fail ICE (and with it
    // the connection) within about a minute.
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    if (agent) g_object_unref(agent);
    g_object_unref(ice);
  }
  std::string setupErr;
  if (cfg->stun_server && *cfg->stun_server) g_object_set(p->webrtc, "stun-server", cfg->stun_server, nullptr);
  for (size_t i = 0; i < cfg->turn_count && setupErr.empty(); i++) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(p->webrtc, "add-turn-server", cfg->turn_servers[i], &ok);
    if (!ok) setupErr = "the stack refused TURN server " + std::to_string(i + 1);  // the URI holds a secret
  }
  if (setupErr.empty()) {
    g_signal_connect(p->webrtc, "on-ice-candidate", G_CALLBACK(onICECandidate), p.get());
    g_signal_connect(p->webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), p.get());
    if (gst_element_set_state(p->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      setupErr = "could not start the webrtcbin pipeline";
  }
  if (!setupErr.empty()) {
    g_signal_handlers_disconnect_by_data(p->webrtc, p.get());
    gst_element_set_state(p->pipeline, GST_STATE_NULL);
    gst_object_unref(p->pipeline);
    fail(err, n, setupErr);
    return nullptr;
  }
  std::thread t(eventLoop, p);
  t.detach();  // it holds the connection and ends once it has taken the stack down
  return new zelk_webrtc_pc{std::move(p)};
} catch (const std::exception& e) {
  fail(err, n, e.what());
  return nullptr;
}

zelk_webrtc_dc* apiDCNew(zelk_webrtc_pc* pc, const char* label, const zelk_webrtc_dc_callbacks* cb, char* err,
                         size_t n) try {
  Peer* p = pc->peer.get();
  Use use(p);
  if (!use.ok()) {
    fail(err, n, kClosed);
    return nullptr;
  }
  // Ordered and reliable (no retransmit or lifetime limit); negotiated in-band.
  GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  GstWebRTCDataChannel* dc = nullptr;
  g_signal_emit_by_name(p->webrtc, "create-data-channel", label, opts, &dc);
  gst_structure_free(opts);
  if (!dc) {
    fail(err, n, std::string("could not create data channel \"") + label + "\"");
    return nullptr;
  }
  auto ch = std::make_unique<Channel>();
  ch->peer = p;
  ch->dc = dc;
  ch->cb = *cb;
  Channel* raw = ch.get();
  g_signal_connect(dc, "on-open", G_CALLBACK(onChannelOpen), raw);
  g_signal_connect(dc, "on-message-data", G_CALLBACK(onChannelData), raw);
  g_signal_connect(dc, "on-message-string", G_CALLBACK(onChannelString), raw);
  {
    std::lock_guard lk(p->mu);
    p->channels.push_back(std::move(ch));
  }
  return new zelk_webrtc_dc{pc->peer, raw};
} catch (const std::exception& e) {
  fail(err, n, e.what());
  return nullptr;
}

char* apiCreateOffer(zelk_webrtc_pc* pc, char* err, size_t n) try {
  Peer* p = pc->peer.get();
  Use use(p);
  if (!use.ok()) {
    fail(err, n, kClosed);
    return nullptr;
  }
  auto w = std::make_shared<Waiter>();
  GstPromise* promise = newPromise(w);
  g_signal_emit_by_name(p->webrtc, "create-offer", nullptr, promise);
  const GstStructure* reply = nullptr;
  std::string why;
  char* out = nullptr;
  if (awaitPromise(p, promise, w, "creating the offer", &reply, why)) {
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    if (offer) {
      gchar* text = gst_sdp_message_as_text(offer->sdp);
      out = strdup(text);
      g_free(text);
      gst_webrtc_session_description_free(offer);
    } else {
      why = "the stack made no offer";
    }
  }
  gst_promise_unref(promise);
  if (!out) fail(err, n, why);
  return out;
} catch (const std::exception& e) {
  fail(err, n, e.what());
  return nullptr;
}

// Parses SDP text; the m-lines' mids go to mids when given.
GstSDPMessage* parseSDP(const char* text, std::vector<std::string>* mids, std::string& why) {
  GstSDPMessage* msg = nullptr;
  gst_sdp_message_new(&msg);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text), strlen(text), msg) != GST_SDP_OK ||
      gst_sdp_message_medias_len(msg) == 0) {
    gst_sdp_message_free(msg);
    why = "invalid SDP: no media description";
    return nullptr;
  }
  if (mids) {
    for (guint i = 0; i < gst_sdp_message_medias_len(msg); i++) {
      const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
      mids->push_back(mid ? mid : "");
    }
  }
  return msg;
}

int setDescription(zelk_webrtc_pc* pc, const char* sdp, GstWebRTCSDPType type, char* err, size_t n) {
  Peer* p = pc->peer.get();
  Use use(p);
  if (!use.ok()) return fail(err, n, kClosed);
  std::string why;
  std::vector<std::string> mids;
  bool local = type == GST_WEBRTC_SDP_TYPE_OFFER;
  GstSDPMessage* msg = parseSDP(sdp, local ? &mids : nullptr, why);
  if (!msg) return fail(err, n, why);
  if (local) {
    // Before the description goes in: the candidates it starts gathering name their mid.
    {
      std::lock_guard lk(p->mu);
      p->mids = mids;
    }
    // The offer made the transports; with max-bundle the data channels' is the only one.
    if (!p->dtls) {
      GObject* sctp = nullptr;
      g_object_get(p->webrtc, "sctp-transport", &sctp, nullptr);
      if (sctp) {
        g_object_get(sctp, "transport", &p->dtls, nullptr);
        g_object_unref(sctp);
      }
      if (p->dtls) g_signal_connect(p->dtls, "notify::state", G_CALLBACK(onDTLSState), p);
    }
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, msg);
  auto w = std::make_shared<Waiter>();
  GstPromise* promise = newPromise(w);
  g_signal_emit_by_name(p->webrtc, local ? "set-local-description" : "set-remote-description", desc, promise);
  gst_webrtc_session_description_free(desc);
  const GstStructure* reply = nullptr;
  bool ok = awaitPromise(p, promise, w, local ? "setting the local description" : "setting the remote description",
                         &reply, why);
  gst_promise_unref(promise);
  return ok ? 0 : fail(err, n, why);
}

int apiSetLocalOffer(zelk_webrtc_pc* pc, const char* sdp, char* err, size_t n) try {
  return setDescription(pc, sdp, GST_WEBRTC_SDP_TYPE_OFFER, err, n);
} catch (const std::exception& e) {
  return fail(err, n, e.what());
}

int apiSetRemoteAnswer(zelk_webrtc_pc* pc, const char* sdp, char* err, size_t n) try {
  return setDescription(pc, sdp, GST_WEBRTC_SDP_TYPE_ANSWER, err, n);
} catch (const std::exception& e) {
  return fail(err, n, e.what());
}

int apiAddCandidate(zelk_webrtc_pc* pc, int mline, const char* mid, const char* candidate, char* err,
                    size_t n) try {
  Peer* p = pc->peer.get();
  std::string c = candidate ? candidate : "";
  if (c.rfind("a=", 0) == 0) c.erase(0, 2);
  Use use(p);
  if (!use.ok()) return fail(err, n, kClosed);
  if (c.empty()) return 0;  // the end of the peer's candidates: nothing to do
  if (c.rfind("candidate:", 0) != 0) return fail(err, n, "ice candidate does not start with \"candidate:\"");
  {
    std::lock_guard lk(p->mu);
    if (mline < 0) {
      if (!mid) return fail(err, n, "ice candidate has neither sdpMid nor sdpMLineIndex");
      auto it = std::find(p->mids.begin(), p->mids.end(), mid);
      if (it == p->mids.end()) return fail(err, n, std::string("ice candidate for unknown sdpMid \"") + mid + "\"");
      mline = static_cast<int>(it - p->mids.begin());
    } else if (static_cast<size_t>(mline) >= p->mids.size()) {
      return fail(err, n, "ice candidate for unknown sdpMLineIndex " + std::to_string(mline));
    }
  }
  g_signal_emit_by_name(p->webrtc, "add-ice-candidate", static_cast<guint>(mline), c.c_str());
  return 0;
} catch (const std::exception& e) {
  return fail(err, n, e.what());
}

void apiClose(zelk_webrtc_pc* pc) {
  Peer* p = pc->peer.get();
  std::unique_lock lk(p->mu);
  if (!p->closed) {
    p->closed = true;
    p->cv.notify_all();
  }
  // A callback running on the event thread finishes first, unless it is the one closing.
  if (std::this_thread::get_id() != p->eventThread) p->cv.wait(lk, [&] { return !p->inCallback; });
}

void apiPCFree(zelk_webrtc_pc* pc) {
  if (!pc) return;
  apiClose(pc);
  delete pc;
}

GstPadProbeReturn onSCTPPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* p = static_cast<Peer*>(data);
  auto one = [&](GstBuffer* b) {
    GstMapInfo m;
    if (!gst_buffer_map(b, &m, GST_MAP_READ)) return;
    p->sctpSent.Packet(m.data, m.size);
    gst_buffer_unmap(b, &m);
  };
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) one(GST_PAD_PROBE_INFO_BUFFER(info));
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* l = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(l); i++) one(gst_buffer_list_get(l, i));
  }
  return GST_PAD_PROBE_OK;
}

// Watches the packets of webrtcbin's SCTP encoder once it has one; true once watched.
bool watchSCTP(Peer* p) {
  if (p->sctpWatched.load()) return true;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(p->webrtc));
  GValue item = G_VALUE_INIT;
  bool found = false;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::strcmp(GST_OBJECT_NAME(f), "sctpenc") == 0) {
      if (GstPad* pad = gst_element_get_static_pad(e, "src")) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          onSCTPPacket, p, nullptr);
        gst_object_unref(pad);
        found = true;
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (found) p->sctpWatched = true;
  return found;
}

// What the stack holds of the channel's bytes: its own queue (the buffered
// amount), and what SCTP took but has not sent yet, which on a slow link is a
// second or more that the buffered amount never shows.
uint64_t apiDCBuffered(zelk_webrtc_dc* dc) {
  Use use(dc->peer.get());
  if (!use.ok()) return 0;
  guint64 v = 0;
  gint id = -1;
  g_object_get(dc->ch->dc, "buffered-amount", &v, "id", &id, nullptr);
  if (id < 0 || id > 65535 || !dc->peer->sctpWatched.load()) return v;
  const uint64_t handed = dc->ch->handed.load();
  const uint64_t left = dc->peer->sctpSent.Left(static_cast<uint16_t>(id));
  return std::max<uint64_t>(v, handed > left ? handed - left : 0);
}

int apiDCSend(zelk_webrtc_dc* dc, const void* data, size_t size, char* err, size_t n) try {
  Use use(dc->peer.get());
  if (!use.ok()) return fail(err, n, kClosed);
  // webrtcbin 1.22 crashes on a send before the channel has its SCTP transport.
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(dc->ch->dc, "ready-state", &state, nullptr);
  if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return fail(err, n, "data channel is not open");
  // Only bytes sent while SCTP's packets are watched count as handed over.
  const bool watched = watchSCTP(dc->peer.get());
  GBytes* b = g_bytes_new(data, size);
  GError* e = nullptr;
  gboolean ok = gst_webrtc_data_channel_send_data_full(dc->ch->dc, b, &e);
  g_bytes_unref(b);
  if (ok && watched) dc->ch->handed += size;
  if (!ok) return fail(err, n, gerrorText(e, "data channel send failed"));
  return 0;
} catch (const std::exception& e) {
  return fail(err, n, e.what());
}

void apiDCFree(zelk_webrtc_dc* dc) { delete dc; }

void apiFreeText(char* t) { free(t); }

}  // namespace

extern "C" ZELK_WEBRTC_EXPORT const zelk_webrtc_api* zelk_webrtc_module(void) {
  static const zelk_webrtc_api api = {
      ZELK_WEBRTC_ABI, sizeof(zelk_webrtc_api), apiInit,        apiPCNew,  apiDCNew,       apiCreateOffer,
      apiSetLocalOffer, apiSetRemoteAnswer,     apiAddCandidate, apiClose, apiPCFree,      apiDCBuffered,
      apiDCSend,        apiDCFree,              apiFreeText,
  };
  return &api;
}
