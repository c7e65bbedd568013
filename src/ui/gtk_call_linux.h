// GTK from any thread: its calls belong to the thread of the main loop once the
// tray runs one, and to one caller at a time before (or without) it.
#pragma once

#include <functional>

namespace zelk::ui {

// Runs fn where GTK may be used and returns once it ran: handed to the running
// GTK loop's thread and waited for, or, when no loop runs, on the calling thread
// (GTK set up first). False when GTK has no display to work with.
bool callWithGtk(const std::function<void()>& fn);

}  // namespace zelk::ui
