// The boundary between the agent and its WebRTC module (libzelk-webrtc.so, zelk-webrtc.dll),
// which holds the GStreamer backend and is loaded on the first WebRTC session, so an agent that
// never shares its screen never maps GStreamer. Plain C, so the module may carry a runtime of
// its own (a Windows DLL does).
//
// Threads: every callback of one peer connection runs on that connection's own event thread
// (never on one of GStreamer's), one at a time, in the order the stack reported the events.
// After zelk_webrtc_api.close has returned, no callback of that connection runs any more.
// Errors are written into the caller's buffer (err, err_size) as a short lower-case text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_WEBRTC_ABI 1
#define ZELK_WEBRTC_ENTRY "zelk_webrtc_module"

typedef struct zelk_webrtc_pc zelk_webrtc_pc;
typedef struct zelk_webrtc_dc zelk_webrtc_dc;

typedef struct zelk_webrtc_config {
  const char* stun_server;         /* "stun://host:port", or NULL */
  const char* const* turn_servers; /* "turn(s)://user:credential@host:port[?transport=...]" */
  size_t turn_count;
  int relay_only; /* ICE transport policy "relay" instead of "all" */
} zelk_webrtc_config;

typedef struct zelk_webrtc_pc_callbacks {
  void* user;
  /* A new local candidate: its m-line index, that line's mid, and "candidate:..." */
  void (*on_candidate)(void* user, unsigned mline, const char* mid, const char* candidate);
  /* "new", "connecting", "connected", "disconnected", "failed" or "closed" */
  void (*on_state)(void* user, const char* state);
  /* Called once, last, on the event thread, when the stack has been taken down after close:
     user (and the channels' user data) may be freed then. Not called when pc_new fails. */
  void (*release)(void* user);
} zelk_webrtc_pc_callbacks;

typedef struct zelk_webrtc_dc_callbacks {
  void* user;
  void (*on_open)(void* user);
  void (*on_message)(void* user, const void* data, size_t size);
} zelk_webrtc_dc_callbacks;

typedef struct zelk_webrtc_api {
  uint32_t abi;  /* ZELK_WEBRTC_ABI */
  uint32_t size; /* sizeof(zelk_webrtc_api) */

  /* Starts the stack once per process and checks its plugins; 0 on success. */
  int (*init)(char* err, size_t err_size);

  zelk_webrtc_pc* (*pc_new)(const zelk_webrtc_config* cfg, const zelk_webrtc_pc_callbacks* cb, char* err,
                            size_t err_size);
  /* Ordered, reliable, negotiated in-band. */
  zelk_webrtc_dc* (*dc_new)(zelk_webrtc_pc* pc, const char* label, const zelk_webrtc_dc_callbacks* cb, char* err,
                            size_t err_size);
  /* The offer's SDP, to be released with free_text; NULL on failure. */
  char* (*create_offer)(zelk_webrtc_pc* pc, char* err, size_t err_size);
  int (*set_local_offer)(zelk_webrtc_pc* pc, const char* sdp, char* err, size_t err_size);
  int (*set_remote_answer)(zelk_webrtc_pc* pc, const char* sdp, char* err, size_t err_size);
  /* mline < 0 when absent; mid may be NULL. An empty candidate marks the end of the peer's. */
  int (*add_candidate)(zelk_webrtc_pc* pc, int mline, const char* mid, const char* candidate, char* err,
                       size_t err_size);
  /* Returns at once (waiting only for a callback running on another thread to return); the
     stack is taken down later on the connection's event thread. Safe twice. */
  void (*close)(zelk_webrtc_pc* pc);
  /* Releases the caller's handle (closing first when still open). */
  void (*pc_free)(zelk_webrtc_pc* pc);

  /* Bytes sent and still held: the channel's own queue and what SCTP has taken but not sent. */
  uint64_t (*dc_buffered_amount)(zelk_webrtc_dc* dc);
  /* One binary message. */
  int (*dc_send)(zelk_webrtc_dc* dc, const void* data, size_t size, char* err, size_t err_size);
  void (*dc_free)(zelk_webrtc_dc* dc);

  void (*free_text)(char* text);
} zelk_webrtc_api;

/* The module's one exported symbol (ZELK_WEBRTC_ENTRY). */
typedef const zelk_webrtc_api* (*zelk_webrtc_entry_fn)(void);

/* How the module marks it. A Windows DLL that marks none exports every symbol it has. */
#ifdef _WIN32
#define ZELK_WEBRTC_EXPORT __declspec(dllexport)
#else
#define ZELK_WEBRTC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
}
#endif
