#include "screen/x11_display.h"

#include <X11/extensions/Xrandr.h>

#include <utility>

namespace zelk::screen::x11 {

namespace {

std::mutex trapMu;
// Written only under trapMu; read by the handler, which Xlib calls on the
// thread that holds the trap for our display.
Display* trapped = nullptr;
int firstError = 0;
XErrorHandler chained = nullptr;

int onError(Display* dpy, XErrorEvent* ev) {
  if (dpy == trapped) {
    if (firstError == 0) firstError = ev->error_code;
    return 0;
  }
  return chained ? chained(dpy, ev) : 0;
}

bool hasRandR(Display* dpy, int wantMinor) {
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &ev, &err) || !XRRQueryVersion(dpy, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= wantMinor);
}

bool hasPrimary(Display* dpy) { return hasRandR(dpy, 3); }

}  // namespace

ErrorTrap::ErrorTrap(Display* dpy) : lock_(trapMu), dpy_(dpy) {
  trapped = dpy;
  firstError = 0;
  previous_ = XSetErrorHandler(onError);
  // Errors of other displays go where they went before.
  chained = previous_ == onError ? nullptr : previous_;
}

ErrorTrap::~ErrorTrap() {
  Sync();
  XSetErrorHandler(previous_);
  trapped = nullptr;
  chained = nullptr;
}

int ErrorTrap::Sync() {
  // Errors come in request order: once the server has answered the last
  // request sent (a call that waits for a reply), every error before it has
  // been handled, and a round trip would only cost time.
  if (LastKnownRequestProcessed(dpy_) + 1 != NextRequest(dpy_)) XSync(dpy_, False);
  return firstError;
}

Rect primaryRect(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  Rect r;
  if (hasPrimary(dpy)) {
    if (RROutput primary = XRRGetOutputPrimary(dpy, root)) {
      if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root)) {
        if (XRROutputInfo* out = XRRGetOutputInfo(dpy, res, primary)) {
          if (out->crtc) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, out->crtc)) {
              r = {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
              XRRFreeCrtcInfo(crtc);
            }
          }
          XRRFreeOutputInfo(out);
        }
        XRRFreeScreenResources(res);
      }
    }
  }
  if (r.w > 0 && r.h > 0) return r;
  // No primary output, or one that is switched off: the whole root window,
  // asked of the server (the Display's own numbers are from connection time).
  Window unusedRoot;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, root, &unusedRoot, &x, &y, &w, &h, &border, &depth)) return {};
  return {0, 0, static_cast<int>(w), static_cast<int>(h)};
}

std::vector<Monitor> monitors(Display* dpy) {
  std::vector<Monitor> list;
  if (hasRandR(dpy, 5)) {
    int n = 0;
    if (XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n)) {
      for (int i = 0; i < n; i++) {
        const XRRMonitorInfo& m = info[i];
        if (m.width <= 0 || m.height <= 0) continue;
        Monitor mon;
        if (char* name = XGetAtomName(dpy, m.name)) {
          mon.ID = name;
          XFree(name);
        }
        mon.Name = mon.ID;
        mon.X = m.x;
        mon.Y = m.y;
        mon.W = m.width;
        mon.H = m.height;
        mon.Primary = m.primary;
        list.push_back(std::move(mon));
      }
      XRRFreeMonitors(info);
    }
  }
  bool seen = false;
  for (Monitor& m : list) m.Primary = m.Primary && !std::exchange(seen, true);
  if (seen) return list;
  // No primary monitor: what is shared by default stays the whole desktop, as
  // without RandR 1.5, listed first unless a monitor covers exactly that.
  Rect r = primaryRect(dpy);
  if (r.w <= 0 || r.h <= 0) return list;
  for (Monitor& m : list) {
    if (Rect{m.X, m.Y, m.W, m.H} == r) {
      m.Primary = true;
      return list;
    }
  }
  list.insert(list.begin(), Monitor{"desktop", "whole desktop", r.x, r.y, r.w, r.h, true});
  return list;
}

Rect monitorRect(Display* dpy, const std::string& id, std::vector<Monitor>* all, std::string* picked) {
  std::vector<Monitor> list = monitors(dpy);
  Rect r;
  if (const Monitor* m = PickMonitor(list, id)) {
    r = {m->X, m->Y, m->W, m->H};
    if (picked) *picked = m->ID;
  }
  if (all) *all = std::move(list);
  return r;
}

}  // namespace zelk::screen::x11
