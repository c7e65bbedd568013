#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/display_lost.h"

// Last: Xlibint.h (a display's exit handler, which ioError reads) defines min and max.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace zelk::platform {

namespace {

std::mutex mu;
std::function<void()> onLost;  // guarded by mu
std::atomic<bool> reported{false};

std::mutex connectionsMu;                     // XConnectionLock's
std::atomic<std::thread::id> connectionsOwner;  // the thread that holds it, while held

// The calling thread lets go of XConnectionLock if it holds it.
void releaseConnections() {
  if (connectionsOwner.load() != std::this_thread::get_id()) return;
  connectionsOwner.store(std::thread::id());
  connectionsMu.unlock();
}

// The loss is logged and handed over, once.
void report() {
  if (reported.exchange(true)) return;
  base::DefaultLogger().Error("display connection lost");
  std::function<void()> fn;
  {
    std::lock_guard lk(mu);
    fn = onLost;
  }
  if (!fn) std::_Exit(1);
  fn();
}

// Called by Xlib after ioError; returning leaves the display unusable but the program running.
void ioExit(Display*, void*) { report(); }

// Called by Xlib first, for every display, with the display's exit handler already
// chosen. A watched one's is ioExit. Any other connection was lost before it could be
// watched (while it was being opened): Xlib's own exit handler would end the program
// as soon as this returns, so this thread reports the loss and never returns.
int ioError(Display* dpy) {
  if (dpy->exit_handler == ioExit) return 0;
  releaseConnections();  // the connections of others may still be closed
  report();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void OnDisplayLost(std::function<void()> fn) {
  XSetIOErrorHandler(ioError);  // from the first connection on
  std::lock_guard lk(mu);
  onLost = std::move(fn);
}

void WatchDisplay(void* x_display) {
  auto* dpy = static_cast<Display*>(x_display);
  if (!dpy) return;
  // Process-wide, and GDK sets its own when it opens its display: set again each time.
  XSetIOErrorHandler(ioError);
  XSetIOErrorExitHandler(dpy, ioExit, nullptr);
}

bool XServerLost() { return reported.load(); }

XConnectionLock::XConnectionLock() {
  connectionsMu.lock();
  connectionsOwner.store(std::this_thread::get_id());
}

XConnectionLock::~XConnectionLock() { releaseConnections(); }

}  // namespace zelk::platform
