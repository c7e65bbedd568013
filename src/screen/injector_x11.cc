// XTest injection: absolute motion over the selected RandR monitor (the primary
// one unless another is selected), buttons 1 to
// 3, the wheel as buttons 4 to 7, keys by scan code through their evdev codes
// (X key code = evdev code + 8, the numbering of the evdev keyboard driver and
// of the xkb keymaps made for it).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/display_lost.h"
#include "screen/capturer.h"
#include "screen/injector.h"
#include "screen/keys.h"
#include "screen/x11_display.h"

namespace zelk::screen {

namespace {

constexpr int kWheelNotch = 120;

class x11Injector : public Injector {
 public:
  explicit x11Injector(Display* dpy) : dpy_(dpy) {}
  ~x11Injector() override { Close(); }

  void Move(double x, double y) override {
    std::lock_guard lock(mu_);
    if (!dpy_) return;
    x11::ErrorTrap trap(dpy_);
    x11::Rect r = x11::monitorRect(dpy_, selected_);
    if (trap.Sync() || r.w <= 0 || r.h <= 0) return;
    // The pixel under the fraction of the monitor, so that a point taken
    // as a fraction of the captured frame lands on the same pixel.
    int px = r.x + std::min(r.w - 1, static_cast<int>(x * r.w));
    int py = r.y + std::min(r.h - 1, static_cast<int>(y * r.h));
    XTestFakeMotionEvent(dpy_, -1, px, py, CurrentTime);
    XFlush(dpy_);
  }

  void Select(const std::string& id) override {
    std::lock_guard lock(mu_);
    selected_ = id;
  }

  void Button(int button, bool down) override {
    if (button < 0 || button > 2) return;
    std::lock_guard lock(mu_);
    if (!dpy_) return;
    const unsigned xb = static_cast<unsigned>(button) + 1;
    if (down) {
      buttons_.insert(xb);
    } else {
      buttons_.erase(xb);
    }
    x11::ErrorTrap trap(dpy_);
    XTestFakeButtonEvent(dpy_, xb, down, CurrentTime);
    XFlush(dpy_);
  }

  void Wheel(int dx, int dy) override {
    std::lock_guard lock(mu_);
    if (!dpy_) return;
    x11::ErrorTrap trap(dpy_);
    // Down (5) scrolls towards the end of a document, right is 7. Amounts below a
    // notch add up across events, so fine-grained wheels and touchpads scroll too.
    clicks(vertical_, dy, 4, 5);
    clicks(horizontal_, dx, 6, 7);
    XFlush(dpy_);
  }

  void Key(std::string_view name, bool down) override {
    const scan* s = lookupKey(name);
    if (!s) return;
    int code = evdevCode(*s);
    if (code == 0) return;
    std::lock_guard lock(mu_);
    if (!dpy_) return;
    const unsigned keycode = static_cast<unsigned>(code) + 8;
    if (down) {
      keys_.insert(keycode);
    } else {
      keys_.erase(keycode);
    }
    x11::ErrorTrap trap(dpy_);
    XTestFakeKeyEvent(dpy_, keycode, down, CurrentTime);
    XFlush(dpy_);
  }

  // Lets go of what the technician still holds, so that a session ending
  // mid-drag or mid-shortcut leaves no button or modifier stuck; later events
  // are dropped.
  void Close() override {
    std::lock_guard lock(mu_);
    if (!dpy_) return;
    if (!platform::XServerLost()) {  // else nothing is held and the connection went with the server
      x11::ErrorTrap trap(dpy_);
      for (unsigned k : keys_) XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
      for (unsigned b : buttons_) XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
      trap.Sync();
    }
    keys_.clear();
    buttons_.clear();
    if (!platform::XServerLost()) XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

 private:
  // Sends one click of `less` or `more` per notch in the accumulated amount.
  void clicks(int& acc, int amount, unsigned less, unsigned more) {
    if (amount == 0) return;
    if ((acc < 0) != (amount < 0)) acc = 0;  // a turn the other way starts afresh
    acc += amount;
    int n = acc / kWheelNotch;
    acc -= n * kWheelNotch;
    const unsigned b = n < 0 ? less : more;
    for (int i = 0; i < std::abs(n); i++) {
      XTestFakeButtonEvent(dpy_, b, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, b, False, CurrentTime);
    }
  }

  std::mutex mu_;  // one X request stream at a time; the held sets
  Display* dpy_;   // null once closed
  std::set<unsigned> keys_;     // X key codes held down
  std::set<unsigned> buttons_;  // X buttons held down
  int vertical_ = 0;            // wheel units not yet sent as a click
  int horizontal_ = 0;
  std::string selected_;        // the monitor of Move; empty: the primary one
};

}  // namespace

base::Result<std::unique_ptr<Injector>> NewInjector() {
  dpiAware();
  if (platform::XServerLost()) return base::NewError("display connection lost");  // as the capturer
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return base::NewError("cannot open display");
  platform::WatchDisplay(dpy);  // a lost X server ends the agent in order, not here
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    XCloseDisplay(dpy);
    return base::NewError("the display has no XTest extension");
  }
  return std::unique_ptr<Injector>(std::make_unique<x11Injector>(dpy));
}

}  // namespace zelk::screen
