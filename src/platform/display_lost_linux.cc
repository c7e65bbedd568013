#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "platform/display_lost.h"

namespace zelk::platform {

namespace {

std::mutex mu;
std::function<void()> onLost;  // guarded by mu
std::atomic<bool> reported{false};

// Called by Xlib first, for every display: the exit handler below decides.
int ioError(Display*) { return 0; }

// Called by Xlib after ioError; returning leaves the display unusable but the program running.
void ioExit(Display*, void*) {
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

}  // namespace

void OnDisplayLost(std::function<void()> fn) {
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

}  // namespace zelk::platform
