// The monitors of the Windows desktop, for the GDI capturer and the SendInput
// injector.
#pragma once

#include <vector>

#include "screen/monitors.h"

namespace zelk::screen {

// EnumDisplayMonitors with GetMonitorInfoW: each monitor named by its display
// device ("\\.\DISPLAY2" as its ID, "DISPLAY2" as its name), in physical
// pixels of the virtual desktop once the process is DPI aware; empty when the
// system lists none.
std::vector<Monitor> winMonitors();

}  // namespace zelk::screen
