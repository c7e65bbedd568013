// The client's side of screen sharing: starting a session for a viewer,
// reporting its end, and routing the viewer's signals, input and mode changes
// to the current session.
#include "client/screen.h"

#include "client/client.h"

namespace zelk::client {

namespace {

constexpr size_t kMaxRelayEvent = 1024;  // "screen_input" events this long or longer are dropped

std::string normalMode(const std::string& mode) { return mode == "control" ? "control" : "view"; }

proto::ScreenStatus inactive(const std::string& reason) {
  proto::ScreenStatus s;
  s.Active = false;
  s.Reason = reason;
  return s;
}

}  // namespace

void Client::startScreen(const base::Context& ctx, proto::ScreenStart req, const screen::Factories& f) {
  req.Mode = normalMode(req.Mode);
  {
    std::unique_lock lk(mu);
    screen.changed.wait(lk, [&] { return !screen.turn; });
    screen.turn = true;
  }
  // Every way out hands the turn to the next start.
  struct TurnRelease {
    Client* c;
    ~TurnRelease() {
      {
        std::lock_guard lk(c->mu);
        c->screen.turn = false;
        c->screen.starting = 0;
      }
      c->screen.changed.notify_all();
    }
  } release{this};

  closeScreen("replaced by a new viewer");
  uint64_t id;
  {
    std::unique_lock lk(mu);
    // A session that another thread is closing reports its end before the new one begins.
    screen.changed.wait(lk, [&] { return !screen.current && screen.reporting == 0; });
    id = ++screen.lastID;
    screen.starting = id;
    screen.startingEnded.reset();
    screen.startingStop.reset();
  }

  // The session holds the client weakly: its threads may outlive the client.
  std::weak_ptr<Client> weak = weak_from_this();
  screen::Send send_fn = [weak, ctx](std::string_view type, base::json::RawJSON payload) -> base::Error {
    auto c = weak.lock();
    if (!c) return base::NewError("not connected");
    // The user's activity line says what the technician is told about their input.
    proto::InputNotice notice;
    if (type == proto::kTypeInputNotice && c->activity_ && !base::json::Decode(payload, notice))
      c->activity_->InputNotice(notice.Text);
    return c->send(ctx, type, 0, payload);
  };
  // Tile frames queue behind the socket's other messages, which go first: an
  // answer to the technician never waits behind the picture.
  screen::Relay relay(
      [weak, ctx](std::string_view bytes) -> base::Error {
        auto c = weak.lock();
        if (!c) return base::NewError("not connected");
        auto stream = c->binaryStream();
        if (!stream.ok()) return stream.err();
        return stream->Send(ctx, std::string(bytes));
      },
      [weak] {
        auto c = weak.lock();
        return c ? c->unsent() : uint64_t{0};
      });
  screen::OnEnd on_end = [weak, id, viewer = req.ViewerID](const std::string& reason) {
    if (auto c = weak.lock()) c->screenEnded(id, viewer, reason);
  };
  auto started = screen::Start(std::move(send_fn), std::move(relay), log().With({{"viewer", req.ViewerID}}),
                               std::move(on_end), req, f);
  if (!started.ok()) {
    log().Error("screen sharing failed to start", {{"err", started.err()}});
    proto::ScreenStop m;
    m.ViewerID = req.ViewerID;
    m.Reason = "could not start screen sharing: " + started.err().Text();
    (void)send(ctx, proto::kTypeScreenStop, 0, m);
    return;
  }
  std::shared_ptr<screen::Session> s = *started;

  std::optional<std::string> stop_now;
  {
    std::lock_guard lk(mu);
    stop_now = screen.startingStop;
  }
  if (!stop_now && ctx.Done()) stop_now = "connection closed";  // its connection went while it started
  if (stop_now) s->Close(*stop_now);

  std::optional<std::string> ended;
  bool reported_here = false;  // ended once current: counted in screen.reporting
  {
    std::lock_guard lk(mu);
    ended = screen.startingEnded;
    if (!ended) {
      screen.current = s;
      screen.currentID = id;
      proto::ScreenStatus st;
      st.Active = true;
      st.Mode = req.Mode;
      st.ViewerID = req.ViewerID;
      st.StartedBy = req.TechName;
      screen.statuses.push_back(std::move(st));
    }
  }
  if (!ended) {
    log().Info("screen sharing started",
               {{"mode", req.Mode}, {"relay_only", req.RelayOnly}, {"transport", req.Transport}});
    deliverScreenStatus();
    // Until here its end waited for the start; from now on it reports itself.
    std::lock_guard lk(mu);
    screen.starting = 0;
    ended = screen.startingEnded;
    if (ended) {
      screen.current.reset();
      screen.currentID = 0;
      screen.reporting++;  // closeScreen waits for this report
      screen.statuses.push_back(inactive(*ended));
      reported_here = true;
    }
  }
  if (ended) reportScreenEnd(req.ViewerID, *ended);
  if (reported_here) {
    {
      std::lock_guard lk(mu);
      screen.reporting--;
    }
    screen.changed.notify_all();
  }
  updateClipboard();
}

void Client::screenEnded(uint64_t id, const std::string& viewer, const std::string& reason) {
  {
    std::lock_guard lk(mu);
    if (screen.starting == id) {
      // Its start has not finished: the start reports the end, in order.
      if (!screen.startingEnded) screen.startingEnded = reason;
      return;
    }
    if (!screen.current || screen.currentID != id) return;
    screen.current.reset();
    screen.currentID = 0;
    screen.reporting++;
    screen.statuses.push_back(inactive(reason));
  }
  reportScreenEnd(viewer, reason);
  {
    std::lock_guard lk(mu);
    screen.reporting--;
  }
  screen.changed.notify_all();
  updateClipboard();
}

void Client::reportScreenEnd(const std::string& viewer, const std::string& reason) {
  log().Info("screen sharing ended", {{"reason", reason}});
  proto::ScreenStop m;
  m.ViewerID = viewer;
  m.Reason = reason;
  // Not tied to the connection: without one this fails with "not connected", and that is fine.
  (void)send(base::Background(), proto::kTypeScreenStop, 0, m);
  deliverScreenStatus();
}

void Client::deliverScreenStatus() {
  {
    std::lock_guard lk(mu);
    if (screen.delivering) return;  // the thread delivering now takes ours too
    screen.delivering = true;
  }
  for (;;) {
    proto::ScreenStatus st;
    {
      std::lock_guard lk(mu);
      if (screen.statuses.empty()) {
        screen.delivering = false;
        return;
      }
      st = std::move(screen.statuses.front());
      screen.statuses.pop_front();
    }
    if (UI) UI->ScreenStatus(st);
    if (activity_) activity_->Screen(st);  // recorded only: the tray shows its own screen notices
  }
}

void Client::closeScreen(const std::string& reason) {
  std::shared_ptr<screen::Session> s;
  uint64_t id = 0;
  {
    std::lock_guard lk(mu);
    s = screen.current;
    id = screen.currentID;
    if (!s && screen.starting != 0 && !screen.startingStop) screen.startingStop = reason;
  }
  if (!s) return;
  s->Close(reason);
  // Its end is reported before this returns, also when another thread reports it (its
  // start finishing, or a close already under way): a caller that closes the connection
  // next must not cut off the technician's screen_stop.
  std::unique_lock lk(mu);
  screen.changed.wait(lk, [&] { return screen.currentID != id && screen.starting != id && screen.reporting == 0; });
}

void Client::setScreenMode(const std::string& mode) {
  std::string m = normalMode(mode);
  std::shared_ptr<screen::Session> s;
  {
    std::lock_guard lk(mu);
    s = screen.current;
  }
  if (!s) return;
  s->SetMode(m);
  log().Info("screen mode", {{"mode", m}});
  updateClipboard();
  {
    std::lock_guard lk(mu);
    if (screen.current != s) return;  // it ended meanwhile: its inactive status stays the last
    proto::ScreenStatus st;
    st.Active = true;
    st.Mode = m;
    st.ViewerID = s->ViewerID();
    screen.statuses.push_back(std::move(st));
  }
  deliverScreenStatus();
}

void Client::onSignal(std::string_view type, const proto::WebRTCSignal& sig) {
  std::shared_ptr<screen::Session> s;
  {
    std::lock_guard lk(mu);
    s = screen.current;
  }
  if (!s || s->ViewerID() != sig.ViewerID) return;
  base::Error err = type == proto::kTypeWebRTCAnswer ? s->Answer(sig.SDP) : s->AddCandidate(sig.Candidate);
  if (err) log().Warn("bad screen signal", {{"type", type}, {"err", err}});
}

void Client::onScreenInput(const std::string& viewer_id, const base::json::RawJSON& event) {
  std::shared_ptr<screen::Session> s;
  {
    std::lock_guard lk(mu);
    s = screen.current;
  }
  // The length as received: white space padding counts.
  if (!s || s->ViewerID() != viewer_id || event.ReceivedSize() >= kMaxRelayEvent) return;
  s->Input(event.text());
}

void Client::setScreenDisplay(const proto::ScreenDisplay& req) {
  std::shared_ptr<screen::Session> s;
  {
    std::lock_guard lk(mu);
    s = screen.current;
  }
  if (!s || s->ViewerID() != req.ViewerID) return;
  s->SetDisplay(req.Display);
}

}  // namespace zelk::client
