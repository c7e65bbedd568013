#include "screen/session.h"

#include <algorithm>

#include "screen/input.h"

namespace zelk::screen {

Session::Session(Private, std::string viewer, Send send_fn, base::Logger logger, OnEnd on_end, Factories f,
                 Timing t)
    : viewerID(std::move(viewer)),
      send(std::move(send_fn)),
      log(std::move(logger)),
      onEnd(std::move(on_end)),
      factories(std::move(f)),
      timing(t) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  stopped = ctx;
  stop = cancel;
}

Session::~Session() {
  {
    std::lock_guard lk(mu);
    inputEnding = true;
  }
  inputCV.notify_all();
  if (inputThread.joinable()) inputThread.join();  // it holds no reference: never this thread
  // The loop holds a reference until it ends, so it is done (or at its last
  // step, when this runs on its own thread) by now.
  if (streamThread.joinable()) {
    if (streamThread.get_id() == std::this_thread::get_id()) {
      streamThread.detach();
    } else {
      streamThread.join();
    }
  }
  if (pc && !closed) pc->Close();
}

base::Result<std::shared_ptr<Session>> Start(Send send, Relay relay, base::Logger log, OnEnd onEnd,
                                             const proto::ScreenStart& request, Factories f, Timing t) {
  auto s = std::make_shared<Session>(Session::Private{}, request.ViewerID, std::move(send), std::move(log),
                                     std::move(onEnd), std::move(f), t);
  s->SetMode(request.Mode);
  if (!request.Display.empty()) s->SetDisplay(request.Display);
  if (request.Transport == "relay") {
    s->refresh.store(true);
    s->startStream(std::make_shared<relaySink>(std::move(relay)));
    return s;
  }
  if (base::Error err = s->startWebRTC(request)) return err;
  return s;
}

void Session::Close(const std::string& reason) {
  std::shared_ptr<PeerConnection> p;
  std::shared_ptr<Capturer> c;
  std::shared_ptr<Injector> i;
  {
    std::lock_guard lk(mu);
    if (closed) return;
    closed = true;
    stop();
    p = pc;
    c = std::move(cap);
    i = std::move(inj);
    inputQueue.clear();
  }
  inputCV.notify_all();
  { std::lock_guard wait_for_tile(sendMu); }
  if (p) p->Close();
  if (c) c->Close();
  if (i) i->Close();
  if (onEnd) onEnd(reason);
}

bool Session::Closed() {
  std::lock_guard lk(mu);
  return closed;
}

std::string Session::Mode() const {
  auto m = mode.load();
  return m ? *m : std::string();
}

void Session::SetMode(const std::string& m) { mode.store(std::make_shared<const std::string>(m)); }

void Session::Input(std::string_view event) {
  auto ev = ParseInputEvent(event);
  if (!ev.ok()) return;
  if (IsRefresh(*ev)) {
    refresh.store(true);  // honoured in view mode too
    return;
  }
  if (IsAck(*ev)) {
    if (ev->N >= 0) acked.store(static_cast<uint64_t>(ev->N));
    acks.fetch_add(1);
    acking.store(true);
    return;
  }
  if (Mode() != "control") return;
  if (ev->T == "m") {
    auto unit = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 65535); };
    pointer.store(unit(ev->X) << 16 | unit(ev->Y));
    pointerMoved.store(true);
  }
  bool move = ev->T == "m";
  {
    std::unique_lock lk(mu);
    if (closed || injFailed) return;
    if (move && !inputQueue.empty() && inputQueue.back().T == "m") {
      inputQueue.back() = std::move(*ev);
      return;  // the input thread is already on its way
    }
    // Never dropped: a click or a key waits for room instead.
    inputCV.wait(lk, [&] { return closed || inputEnding || inputQueue.size() < kMaxQueuedInput; });
    if (closed || inputEnding) return;
    inputQueue.push_back(std::move(*ev));
    if (!inputThread.joinable()) inputThread = std::thread([this] { injectLoop(); });
  }
  inputCV.notify_all();
}

void Session::injectLoop() {
  uint64_t failures = 0;  // bursts the injector refused in part
  for (;;) {
    std::deque<InputEvent> batch;
    bool make;
    {
      std::unique_lock lk(mu);
      inputCV.wait(lk, [&] { return closed || inputEnding || !inputQueue.empty(); });
      if (closed || inputEnding) return;
      batch.swap(inputQueue);
      make = !inj && !injFailed;
    }
    inputCV.notify_all();  // room for the callers that wait
    if (make) {
      // Made without the lock: a display lost while it is opened holds this thread
      // for good, and Close must still get the lock.
      auto made = factories.injector();
      std::shared_ptr<Injector> fresh;
      bool now_closed;
      {
        std::lock_guard lk(mu);
        if (made.ok()) {
          fresh = std::move(*made);
        } else {
          injFailed = true;
        }
        now_closed = closed || inputEnding;
        if (!now_closed) inj = fresh;
      }
      if (!made.ok()) log.Warn("screen input unavailable", {{"err", made.err()}});
      if (now_closed) {
        if (fresh) fresh->Close();
        return;
      }
    }
    std::shared_ptr<Injector> i;
    bool select = false;
    std::string display;
    {
      std::lock_guard lk(mu);
      i = inj;
      select = i && injDisplay != shownDisplay;
      if (select) injDisplay = display = shownDisplay;
    }
    if (!i) continue;
    if (select) i->Select(display);
    // What was taken at once goes out at once: one flush, one check for errors.
    base::Error err = i->Burst([&](Injector& in) {
      for (const auto& ev : batch) Inject(in, ev);
    });
    if (err && (++failures == 1 || failures % 100 == 0))
      log.Warn("screen input failed", {{"err", err}, {"bursts", failures}, {"events", batch.size()}});
    if (std::string notice = i->TakeNotice(); !notice.empty()) {
      log.Info("screen input notice", {{"text", notice}});
      (void)send(proto::kTypeInputNotice, base::json::EncodeRaw(proto::InputNotice{viewerID, notice}));
    }
    // A close that ran meanwhile released the keys before these events may have
    // pressed one: release them again, so nothing stays held for good.
    bool now_closed;
    {
      std::lock_guard lk(mu);
      now_closed = closed;
    }
    if (now_closed) i->Close();
  }
}

void Session::startStream(std::shared_ptr<Sink> sink) {
  std::lock_guard lk(mu);
  if (closed || streamThread.joinable()) return;
  streamThread = std::thread([self = shared_from_this(), sink = std::move(sink)] {
    self->stream(sink);
    {
      std::lock_guard lk(self->mu);
      self->streamEnded = true;
    }
    self->streamCV.notify_all();
  });
}

bool Session::WaitStreamEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu);
  return streamCV.wait_for(lk, timeout, [&] { return streamEnded || !streamThread.joinable(); });
}

void Session::sendStop(const std::string& reason) {
  proto::ScreenStop m;
  m.ViewerID = viewerID;
  m.Reason = reason;
  (void)send(proto::kTypeScreenStop, base::json::EncodeRaw(m));
}

std::shared_ptr<PeerConnection> Session::peer() {
  std::lock_guard lk(mu);
  return pc;
}

}  // namespace zelk::screen
