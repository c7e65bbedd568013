#include "screen/input.h"

#include <algorithm>

namespace zelk::screen {

base::Result<InputEvent> ParseInputEvent(std::string_view bytes) {
  InputEvent ev;
  if (base::Error err = base::json::Decode(bytes, ev)) return err;
  return ev;
}

bool IsRefresh(const InputEvent& ev) { return ev.T == "key"; }

bool IsAck(const InputEvent& ev) { return ev.T == "ack"; }

bool Inject(Injector& inj, const InputEvent& ev) {
  if (ev.T.size() != 1) return false;
  switch (ev.T[0]) {
    case 'm':
      inj.Move(std::clamp(ev.X, 0.0, 1.0), std::clamp(ev.Y, 0.0, 1.0));
      return true;
    case 'b':
      if (ev.B < 0 || ev.B > 2) return false;
      inj.Button(static_cast<int>(ev.B), ev.D);
      return true;
    case 'w':
      inj.Wheel(static_cast<int>(std::clamp<int64_t>(ev.DX, -kMaxWheel, kMaxWheel)),
                static_cast<int>(std::clamp<int64_t>(ev.DY, -kMaxWheel, kMaxWheel)));
      return true;
    case 'k':
      if (ev.C.empty() || ev.C.size() > kMaxKeyName) return false;
      inj.Key(ev.C, ev.D);
      return true;
    default:
      return false;
  }
}

}  // namespace zelk::screen
