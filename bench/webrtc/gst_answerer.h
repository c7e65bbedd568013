// A second webrtcbin in the benchmark's process, as the viewer's end: it answers the agent's
// offer and counts what arrives on the data channels the agent opens. A C-speed receiver, so
// the throughput measured is the agent's side's (aiortc, in Python, is the slower end).
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

namespace zelk::bench {

class GstAnswerer {
 public:
  // onCandidate gets each local candidate (m-line index, "candidate:..." text).
  explicit GstAnswerer(std::function<void(unsigned, const std::string&)> onCandidate)
      : onCandidate_(std::move(onCandidate)) {
    pipe_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipe_);
    w_ = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipe_), w_);
    g_object_set(w_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipe_));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* m, gpointer) {
          gst_message_unref(m);
          return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_object_unref(bus);
    g_signal_connect(w_, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* c, gpointer self) {
                       std::string s = c;
                       if (s.rfind("a=", 0) == 0) s.erase(0, 2);
                       if (!s.empty()) static_cast<GstAnswerer*>(self)->onCandidate_(mline, s);
                     }),
                     this);
    g_signal_connect(w_, "on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* dc, gpointer self) {
                       g_signal_connect(dc, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer s) {
                                          static_cast<GstAnswerer*>(s)->bytes += g_bytes_get_size(b);
                                        }),
                                        self);
                     }),
                     this);
    gst_element_set_state(pipe_, GST_STATE_PLAYING);
  }
  ~GstAnswerer() {
    g_signal_handlers_disconnect_by_data(w_, this);
    gst_element_set_state(pipe_, GST_STATE_NULL);
    gst_object_unref(pipe_);
  }
  GstAnswerer(const GstAnswerer&) = delete;
  GstAnswerer& operator=(const GstAnswerer&) = delete;

  // The answer's SDP, or "" on failure.
  std::string Answer(const std::string& offer) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offer.c_str(), &sdp);
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(w_, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    p = gst_promise_new();
    g_signal_emit_by_name(w_, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* answer = nullptr;
    const GstStructure* r = gst_promise_get_reply(p);
    if (r) gst_structure_get(r, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(p);
    if (!answer) return "";
    p = gst_promise_new();
    g_signal_emit_by_name(w_, "set-local-description", answer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    return out;
  }

  void AddCandidate(unsigned mline, const std::string& c) {
    g_signal_emit_by_name(w_, "add-ice-candidate", mline, c.c_str());
  }

  std::atomic<uint64_t> bytes{0};

 private:
  std::function<void(unsigned, const std::string&)> onCandidate_;
  GstElement* pipe_ = nullptr;
  GstElement* w_ = nullptr;
};

}  // namespace zelk::bench
