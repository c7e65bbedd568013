// Bringing a window script's window to the front from the agent. A child
// process cannot take the foreground by itself; the agent can let it while the
// user's own click on the tray menu is the last input. And the agent raises
// the chat window without activating it, so that the script needs nothing
// beyond Windows Forms (Linux: the Tk script raises itself; both do nothing).
#pragma once

#include <cstdint>

namespace zelk::ui {

// Lets process pid take the foreground (Windows: AllowSetForegroundWindow).
void allowForeground(uint32_t pid);

// Shows the window without activating it (restoring it from the taskbar), puts
// it on top of the other windows and, unless it is the active window, flashes
// it and its taskbar button until the user comes to it. Nothing happens, and
// the answer is false, when handle is not a top-level window of process pid.
// Never waits for the window's thread.
bool raiseQuietly(uint64_t handle, uint32_t pid);

}  // namespace zelk::ui
