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
#include <optional>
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

// A burst goes out as one: its requests queue in Xlib's buffer under one error
// trap, the monitor's rectangle is asked for once, and one round trip at the end
// finds the errors. An event alone is a burst of one.
class x11Injector : public Injector {
 public:
  explicit x11Injector(Display* dpy) : dpy_(dpy) {}
  ~x11Injector() override { Close(); }

  void Move(double x, double y) override { (void)Burst([&](Injector& b) { b.Move(x, y); }); }
  void Button(int button, bool down) override { (void)Burst([&](Injector& b) { b.Button(button, down); }); }
  void Wheel(int dx, int dy) override { (void)Burst([&](Injector& b) { b.Wheel(dx, dy); }); }
  void Key(std::string_view name, bool down) override { (void)Burst([&](Injector& b) { b.Key(name, down); }); }

  void Select(const std::string& id) override {
    std::lock_guard lock(mu_);
    selected_ = id;
  }

  base::Error Burst(const std::function<void(Injector&)>& run) override {
    std::lock_guard lock(mu_);
    if (!dpy_) return base::Error();
    x11::ErrorTrap trap(dpy_);
    inBurst events(*this, trap);
    run(events);
    int code = trap.Sync();
    if (code == 0) return base::Error();
    char text[128] = {};
    XGetErrorText(dpy_, code, text, sizeof text);
    return base::NewError(std::string("X error: ") + text);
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
    if (!platform::XServerLost()) {
      platform::XConnectionLock one_at_a_time;
      XCloseDisplay(dpy_);
    }
    dpy_ = nullptr;
  }

 private:
  // The injector as a burst's events see it: under mu_ and the burst's trap.
  class inBurst final : public Injector {
   public:
    inBurst(x11Injector& in, x11::ErrorTrap& trap) : in_(in), trap_(trap) {}

    void Move(double x, double y) override {
      if (!rect_) {
        int before = trap_.Sync();
        rect_ = x11::monitorRect(in_.dpy_, in_.selected_);
        if (before == 0 && trap_.Sync() != 0) rect_ = x11::Rect{};  // the monitors could not be read
      }
      const x11::Rect& r = *rect_;
      if (r.w <= 0 || r.h <= 0) return;
      // The pixel under the fraction of the monitor, so that a point taken
      // as a fraction of the captured frame lands on the same pixel.
      int px = r.x + std::min(r.w - 1, static_cast<int>(x * r.w));
      int py = r.y + std::min(r.h - 1, static_cast<int>(y * r.h));
      XTestFakeMotionEvent(in_.dpy_, -1, px, py, CurrentTime);
    }

    void Select(const std::string& id) override {
      in_.selected_ = id;
      rect_.reset();
    }

    void Button(int button, bool down) override {
      if (button < 0 || button > 2) return;
      const unsigned xb = static_cast<unsigned>(button) + 1;
      held(in_.buttons_, xb, down);
      XTestFakeButtonEvent(in_.dpy_, xb, down, CurrentTime);
    }

    void Wheel(int dx, int dy) override {
      // Down (5) scrolls towards the end of a document, right is 7. Amounts below a
      // notch add up across events, so fine-grained wheels and touchpads scroll too.
      clicks(in_.vertical_, dy, 4, 5);
      clicks(in_.horizontal_, dx, 6, 7);
    }

    void Key(std::string_view name, bool down) override {
      const scan* s = lookupKey(name);
      if (!s) return;
      int code = evdevCode(*s);
      if (code == 0) return;
      const unsigned keycode = static_cast<unsigned>(code) + 8;
      held(in_.keys_, keycode, down);
      XTestFakeKeyEvent(in_.dpy_, keycode, down, CurrentTime);
    }

    void Close() override {}  // the injector's owner closes it, never a burst

   private:
    // Keeps what is down for Close to let go of.
    static void held(std::set<unsigned>& down_now, unsigned code, bool down) {
      if (down) {
        down_now.insert(code);
      } else {
        down_now.erase(code);
      }
    }
    // Sends one click of `less` or `more` per notch in the accumulated amount.
    void clicks(int& acc, int amount, unsigned less, unsigned more) {
      if (amount == 0) return;
      if ((acc < 0) != (amount < 0)) acc = 0;  // a turn the other way starts afresh
      acc += amount;
      int n = acc / kWheelNotch;
      acc -= n * kWheelNotch;
      const unsigned b = n < 0 ? less : more;
      for (int i = 0; i < std::abs(n); i++) {
        XTestFakeButtonEvent(in_.dpy_, b, True, CurrentTime);
        XTestFakeButtonEvent(in_.dpy_, b, False, CurrentTime);
      }
    }

    x11Injector& in_;
    x11::ErrorTrap& trap_;
    std::optional<x11::Rect> rect_;  // the monitor of the moves, read once a burst
  };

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
  platform::XConnectionLock one_at_a_time;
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
