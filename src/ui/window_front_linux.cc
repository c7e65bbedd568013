#include "ui/window_front.h"

namespace zelk::ui {

// X11 window managers give a newly raised window its place; the Tk script raises itself.
void allowForeground(uint32_t) {}

bool raiseQuietly(uint64_t, uint32_t) { return false; }

}  // namespace zelk::ui
