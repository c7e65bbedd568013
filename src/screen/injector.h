// Input injection into the user's session: one interface, one factory, one
// backend per platform (injector_x11.cc, injector_win.cc).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::screen {

class Injector {
 public:
  virtual ~Injector() = default;
  // button: 0 left, 1 middle, 2 right.
  virtual void Button(int button, bool down) = 0;
  // Releases every key and button still held down by this injector.
  virtual void Close() = 0;
  // name: a KeyboardEvent code name of the key table; unknown names are dropped.
  virtual void Key(std::string_view name, bool down) = 0;
  // x, y in 0..1 over the selected monitor.
  virtual void Move(double x, double y) = 0;
  // The monitor that Move positions are on, as Capturer::Select takes it:
  // empty, or an ID that is not there, for the primary one.
  virtual void Select(const std::string& id) { (void)id; }
  // Wheel units, 120 per notch; dy > 0 scrolls towards the end of a document,
  // dx > 0 to the right.
  virtual void Wheel(int dx, int dy) = 0;
  // Injects a burst of events (what arrived together) in order: run calls the event
  // functions of the injector it is given, once per event. A backend may send the
  // burst together, with one flush and one check for errors at its end; the first
  // error the burst met, or none. Others send each event at once, as alone.
  virtual base::Error Burst(const std::function<void(Injector&)>& run) {
    run(*this);
    return base::Error();
  }
  // What the technician should be told about the input since the last call (once per case,
  // such as a window that refuses it); empty when nothing.
  virtual std::string TakeNotice() { return {}; }
};

// The notice when the user's foreground window runs with more rights than the agent: Windows
// drops injected input into it without a word.
inline constexpr std::string_view kInputBlockedNotice = "input blocked: the user's active window runs as administrator";

// Runs dpiAware first.
base::Result<std::unique_ptr<Injector>> NewInjector();

}  // namespace zelk::screen
