#include "screen/x11_display.h"

#include <X11/extensions/Xrandr.h>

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

bool hasPrimary(Display* dpy) {
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &ev, &err) || !XRRQueryVersion(dpy, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 3);
}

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

}  // namespace zelk::screen::x11
