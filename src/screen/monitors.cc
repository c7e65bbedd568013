#include "screen/monitors.h"

namespace zelk::screen {

const Monitor* PickMonitor(const std::vector<Monitor>& list, std::string_view id) {
  if (list.empty()) return nullptr;
  const Monitor* primary = &list.front();
  bool marked = false;
  for (const Monitor& m : list) {
    if (!id.empty() && m.ID == id) return &m;
    if (m.Primary && !marked) {
      primary = &m;
      marked = true;
    }
  }
  return primary;
}

}  // namespace zelk::screen
