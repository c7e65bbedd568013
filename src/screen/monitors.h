// The monitors of the user's desktop, as the capturer and injector backends
// list them, and the choice among them that both make the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::screen {

// One monitor in physical pixels of the virtual desktop.
struct Monitor {
  std::string ID;  // stable while it stays connected
  std::string Name;
  int X = 0, Y = 0, W = 0, H = 0;
  bool Primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What a capturer saw at its last capture: every monitor, and the one captured.
struct MonitorSet {
  std::vector<Monitor> List;
  std::string Current;  // the captured monitor's ID
  friend bool operator==(const MonitorSet&, const MonitorSet&) = default;
};

// The monitor with this id; the primary one when id is empty or not in the
// list (the first one when none is marked primary); null for an empty list.
const Monitor* PickMonitor(const std::vector<Monitor>& list, std::string_view id);

}  // namespace zelk::screen
