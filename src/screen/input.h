// The technician's input events: parsing, validation, and the dispatch of one
// event to an Injector. The session's Input does the rest of the input path:
//
//   auto ev = ParseInputEvent(bytes);        // does not parse: drop it
//   if (!ev.ok()) return;
//   if (IsRefresh(*ev)) { refresh = true; return; }   // honoured in view mode too
//   if (mode != "control") return;
//   { lock; if closed return; if (!inj) inj = NewInjector(); }   // NewInjector runs dpiAware
//   Inject(*inj, *ev);                      // outside the lock
//
// Inject validates before it calls the injector, so an event is injected whole
// or not at all. Both functions are safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json.h"
#include "screen/injector.h"

namespace zelk::screen {

// One input event as the viewer sends it; a missing key reads as zero, false or empty.
struct InputEvent {
  std::string T;  // "m" move, "b" button, "w" wheel, "k" key, "key" full-frame request
  double X = 0;   // "m": 0 left edge .. 1 right edge of the primary monitor
  double Y = 0;   // "m": 0 top edge .. 1 bottom edge
  int64_t B = 0;  // "b": 0 left, 1 middle, 2 right
  bool D = false;   // "b", "k": pressed
  int64_t DX = 0;   // "w": wheel units (120 a notch), > 0 to the right
  int64_t DY = 0;   // "w": > 0 towards the end of a document
  std::string C;    // "k": the key's KeyboardEvent code name
  int64_t N = 0;    // "ack": the tile bytes the viewer has received so far
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = InputEvent;
    return std::tuple{json::Omit("t", &R::T),   json::Omit("x", &R::X),   json::Omit("y", &R::Y),
                      json::Omit("b", &R::B),   json::Omit("d", &R::D),   json::Omit("dx", &R::DX),
                      json::Omit("dy", &R::DY), json::Omit("c", &R::C), json::Omit("n", &R::N)};
  }
};

// Limits applied by Inject.
inline constexpr int kMaxWheel = 1200;    // wheel units per event and axis: ten notches
inline constexpr size_t kMaxKeyName = 31;  // bytes

// The event, or the JSON reader's error (not an object, a value of the wrong kind,
// an integer out of range).
base::Result<InputEvent> ParseInputEvent(std::string_view bytes);

// A request for the next frame in full ("t" is "key"); never injected.
bool IsRefresh(const InputEvent& ev);
// The viewer's count of tile bytes received ("t" is "ack"); never injected.
bool IsAck(const InputEvent& ev);

// Validates the event and hands it to the injector: a move with x and y clamped
// to 0..1, a button 0..2, a wheel with each axis clamped to -1200..1200, a key
// with a name of 1 to 31 bytes. Returns false, injecting nothing, for anything
// else (another or a longer type, a button out of range, an empty or long key
// name, the refresh request).
bool Inject(Injector& inj, const InputEvent& ev);

}  // namespace zelk::screen
