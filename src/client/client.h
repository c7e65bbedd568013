// One support session as the agent sees it: a pinned WebSocket to the
// provider's agent endpoint, kept open (and re-opened with back-off) until the
// session ends, with the consent rule in front of every technician request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "client/activity.h"
#include "client/bounded_work.h"
#include "client/cancels.h"
#include "client/errors.h"
#include "client/handlers.h"
#include "client/screen.h"
#include "client/ui.h"
#include "client/workers.h"
#include "screen/clipboard.h"
#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::net {
class WebSocket;
}
namespace zelk::files {
class Upload;
}

namespace zelk::client {

// A client certificate presented in the TLS handshake (unattended sessions).
struct ClientCertificate {
  std::string CertPEM;
  std::string Key;  // Ed25519 private key
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Set by the creator before Run and not changed afterwards (Request is
  // dropped under mu when the request is taken).
  std::string ServerURL;
  std::vector<std::string> Pins;
  std::string Key;  // 64-byte Ed25519 private key
  std::string Version;
  client::UI* UI = nullptr;
  std::optional<base::Logger> Log;
  std::string OSVersion;
  std::string Hostname;  // empty: the operating system's host name
  std::chrono::nanoseconds InitialMax{0};
  std::optional<proto::Intake> Request;
  std::string TermsVersion;
  std::optional<ClientCertificate> ClientCert;
  std::string JoinSession;
  bool Unattended = false;
  bool ResumeApproved = false;
  // The technician of the session joined with ResumeApproved (from the resume marker).
  std::string ResumeTechName;
  // The session is active with the technician named (empty when nobody said).
  std::function<void(const std::string& session_id, const std::string& tech_name)> OnActive;
  std::function<void(const std::string& request_id)> OnQueued;
  // Called when the user withdraws an earlier consent (a later question refused):
  // the session is no longer approved, so a rejoin after a restart must ask again.
  std::function<void(const std::string& session_id)> OnWithdrawn;
  std::shared_ptr<client::Handlers> Handlers;  // the remote operations served
  // The activity record (the data folder's "activity.log"); empty: what the
  // technician does is only shown in the chat window.
  std::string ActivityFile;
  // Opens the user's clipboard for a control session (tests put a fake here).
  std::function<base::Result<std::unique_ptr<screen::Clipboard>>(screen::Clipboard::OnCopy, size_t)> NewClipboard =
      screen::NewClipboard;

  static std::shared_ptr<Client> New() { return std::shared_ptr<Client>(new Client()); }
  // Waits for the summary windows the client opened: keep the client (and UI)
  // until they are closed.
  ~Client();

  // Runs the session until it ends. No error when it ended (see EndReason);
  // a refusal (ErrInvalidCode, ErrRateLimited, ErrTermsRequired,
  // ErrAccountRequired, ErrPinMismatch); or ctx's error.
  base::Error Run(const base::Context& ctx, std::string code);
  // The user ends the session (from the tray or the chat window).
  void End();
  std::string EndReason();
  // The session was lost rather than finished.
  bool Interrupted();
  base::Error SendChat(std::string_view text);
  void StopScreen();
  // The tray's "Share clipboard" (on until set otherwise): a control session
  // shares clipboard text both ways only while it is on.
  void SetClipboardSharing(bool on);

  // For the handlers.
  template <class T>
  base::Error send(const base::Context& ctx, std::string_view type, uint64_t reply_to, const T& payload) {
    return sendEnvelope(ctx, type, reply_to, base::json::EncodeRaw(payload));
  }
  base::Error sendBinary(const base::Context& ctx, std::string_view data);
  // A download's frames on the connection of the moment, without a wait for each:
  // Send hands a frame over (each has the write allowance of sendBinary to reach the
  // wire, or the connection closes) and waits only while the connection holds a few
  // frames already; Flush waits until every frame handed over is on the wire, so a
  // transfer is told done only once its last frame went out.
  class BinaryStream {
   public:
    std::string Buffer();  // an empty buffer to build the next frame in
    base::Error Send(const base::Context& ctx, std::string frame);
    base::Error Flush(const base::Context& ctx);

   private:
    friend class Client;
    std::shared_ptr<net::WebSocket> ws_;
  };
  // "not connected" between connections.
  base::Result<BinaryStream> binaryStream();
  // The bytes on the connection of the moment not yet on the wire (0 without one).
  uint64_t unsent();
  bool isApproved();
  // The session is active with tech (its name kept for a rejoin of this client).
  void active(const std::string& session_id, const std::string& tech);
  uint32_t shortID();
  // Tells the user what the technician does (made by Run; null before).
  client::Activity* activity() { return activity_.get(); }
  base::Logger log() const { return Log ? *Log : base::DefaultLogger(); }
  // Runs fn on a thread of its own. Run waits a short while for these threads; one
  // still busy then (a listing of a network share that hangs) is let go, and keeps
  // the client alive until it ends.
  void spawn(std::function<void()> fn) {
    workers_.Spawn([self = shared_from_this(), fn = std::move(fn)] { fn(); });
  }

  // Running commands: the cancel operation per stream id (dispatch registers each
  // command; the returned token is its entry's).
  uint64_t addExec(const std::string& stream_id, std::function<void()> cancel);
  // exec_cancel: calls the command's cancel operation when it is running.
  void cancelExec(const std::string& stream_id);
  // file_cancel of a download: false when no download runs under that id.
  bool cancelDownload(uint64_t transfer_id);

  // Screen sharing (screen.cc). startScreen runs on a thread of its own;
  // closeScreen is what stopScreen does; it returns once the end is reported.
  void startScreen(const base::Context& ctx, proto::ScreenStart req, const screen::Factories& f = {});
  void setScreenMode(const std::string& mode);
  // "webrtc_answer" or "ice_candidate".
  void onSignal(std::string_view type, const proto::WebRTCSignal& sig);
  void onScreenInput(const std::string& viewer_id, const base::json::RawJSON& event);
  // "screen_display": the current session shares another monitor.
  void setScreenDisplay(const proto::ScreenDisplay& req);
  void closeScreen(const std::string& reason);

  // Folder listings and inventories built at once (each holds its whole answer
  // until it is on the wire), and how many more may wait their turn; one beyond
  // is answered with kBusyText in its error.
  static constexpr size_t kListingsRunning = 4;
  static constexpr size_t kListingsWaiting = 64;
  static constexpr std::string_view kBusyText =
      "too many folder listings and inventories asked for at once; try again shortly";

  // Files being received; they stay registered across reconnections and are
  // aborted when Run returns. At most kMaxUploads at once: each holds an open file.
  static constexpr size_t kMaxUploads = 16;
  // False when the transfer would be one more than kMaxUploads (a transfer id
  // already registered is replaced, so it takes no new place).
  bool uploadPlace(uint64_t transfer_id);
  void addUpload(uint64_t transfer_id, std::shared_ptr<files::Upload> u);
  std::shared_ptr<files::Upload> upload(uint64_t transfer_id);
  // The upload taken out of the table (null when none is registered under that id).
  std::shared_ptr<files::Upload> dropUpload(uint64_t transfer_id);

 private:
  Client() = default;

  base::Error sendEnvelope(const base::Context& ctx, std::string_view type, uint64_t reply_to,
                           base::json::RawJSON payload);
  base::Error attempt(const base::Context& ctx, const std::string& code, bool* reached_hello_ok);
  proto::Hello buildHello(const std::string& code, const std::string& sid);
  // reads: what the reads run under (they end with the connection, see attempt).
  base::Error readLoop(const base::Context& ctx, const base::Context& reads, net::WebSocket& ws);
  // message is the text env was decoded from.
  void dispatch(const base::Context& ctx, const proto::Envelope& env, std::string_view message);
  void askConsent(const base::Context& ctx, const proto::SessionRequest& req);
  // The user withdrew consent: everything under way for the technician ends.
  void withdraw(const base::Context& ctx);
  // Waits for the back-off delay; false when ctx ended or the user ended the session.
  bool waitBackoff(const base::Context& ctx, std::chrono::nanoseconds delay);
  void state(const std::string& name, const std::string& detail);
  // The context of the technician's requests: it ends with the connection, and
  // when the user withdraws consent.
  base::Context servingContext();
  // Runs act for the connection of ctx unless that connection has ended; the
  // connection's clean-up waits for an act under way, so nothing is done for a
  // connection (nor reported after its end) once it is gone.
  void forConnection(const base::Context& ctx, const std::function<void()>& act);
  void stopScreen(const std::string& reason);
  // reason: what the user is told about each upload dropped.
  void abortUploads(const std::string& reason);
  // The end report of screen session id.
  void screenEnded(uint64_t id, const std::string& viewer, const std::string& reason);
  void reportScreenEnd(const std::string& viewer, const std::string& reason);
  void deliverScreenStatus();
  // Clipboard sharing (clipboard.cc): a "clipboard" message from the technician;
  // the clipboard opened or closed to match the session's state; a user's copy.
  void onClipboard(const proto::Clipboard& m);
  void updateClipboard();
  void copied(const std::string& text, size_t size);

  std::mutex mu;
  struct ClipboardState {
    bool on = true;      // the tray's item
    bool ended = false;  // Run returned
    std::shared_ptr<screen::Clipboard> clip;  // open while sharing is allowed
    bool updating = false;  // one thread at a time opens or closes it
    std::string lastSet;    // the technician's last text, not sent back
  } clipboard;
  std::shared_ptr<net::WebSocket> ws;
  std::string sid;
  uint32_t short_ = 0;
  bool approved = false;
  std::string techName;  // of the approved session
  Cancels<std::string> execs;   // running commands by stream id
  Cancels<uint64_t> downloads;  // downloads by transfer id
  std::map<uint64_t, std::shared_ptr<files::Upload>> uploads;
  uint64_t nextID = 0;
  bool userEnded = false;
  std::string requestID;
  std::string endReason;
  std::function<void()> wakeBackoff;  // ends a running back-off wait early
  std::function<void()> stopAttempt;  // ends a connection attempt that has not reached hello_ok
  base::Context serving;              // see servingContext
  std::function<void()> stopServing;
  int acting = 0;                     // forConnection acts under way
  std::condition_variable actingDone;
  ScreenSlot screen;

  std::unique_ptr<client::Activity> activity_;  // set once by Run, before any handler runs
  Workers workers_;      // handler threads of this client, waited for when Run returns
  // Folder listings and inventories: a few at a time, a bounded number waiting.
  BoundedWork listings_{kListingsRunning, kListingsWaiting, [this](std::function<void()> fn) { spawn(std::move(fn)); }};
  Workers lateClosers_;  // End()'s delayed closes, joined when the client goes
  Workers summaries_;    // open summary windows, joined when the client goes
};

}  // namespace zelk::client
