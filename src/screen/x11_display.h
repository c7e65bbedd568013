// Small helpers shared by the X11 capturer and injector.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

#include "screen/monitors.h"

namespace zelk::screen::x11 {

// Collects the X protocol errors of one display while it lives, instead of
// Xlib's default handler, which ends the process. The handler is process-wide,
// so traps are taken one at a time (a process-wide lock), and errors of other
// displays (a GUI toolkit's) go on to the handler that was installed before.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to have handled every request so far; the error code
  // of the first one that failed since the trap was set, or 0.
  int Sync();

 private:
  std::unique_lock<std::mutex> lock_;
  Display* dpy_;
  XErrorHandler previous_;
};

// A rectangle in root-window coordinates.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The RandR primary output's rectangle; the whole root window when RandR names
// no primary output (or the server has no RandR 1.3).
Rect primaryRect(Display* dpy);

// The active RandR 1.5 monitors, named by their atoms, exactly one marked
// primary. When RandR marks none (or has no monitors), the primary one is
// primaryRect's whole desktop: the monitor that covers exactly that, else a
// monitor "desktop" listed first. Call under an ErrorTrap.
std::vector<Monitor> monitors(Display* dpy);

// The monitor of monitors(dpy) that PickMonitor chooses for id, as a rectangle
// (empty when there is none); its ID goes to *picked when given.
Rect monitorRect(Display* dpy, const std::string& id, std::vector<Monitor>* all = nullptr,
                 std::string* picked = nullptr);

}  // namespace zelk::screen::x11
