// A lost connection to the X server (it ended, or the session was logged out
// under the program). Xlib's default, and GDK's, end the process there and then
// with nothing logged; the agent ends in order instead. Windows has no display
// connection to lose: nothing is ever reported there.
#pragma once

#include <functional>

namespace zelk::platform {

// What to do when a watched connection is lost: called once, on whichever thread
// found the loss, after "display connection lost" has been logged. It only hands
// the work over (the thread is inside Xlib). Without it, the loss ends the program.
void OnDisplayLost(std::function<void()> fn);

// Linux: watches an X connection (a Display*): a loss found on it is reported as
// above, and the calls on it fail from then on instead of ending the program.
// Xlib then keeps the connection locked for the thread whose call found the loss:
// a call on it from any other thread never returns, so a connection is used by one
// thread only once it may be lost (the others skip their calls, see XServerLost).
// A connection lost before it is watched (while it is opened) holds the thread
// that found the loss for good: Xlib would end the program were it let go.
void WatchDisplay(void* x_display);

// Linux: held while an X connection is opened (with the queries of its extensions
// that follow) or closed, so that this happens one at a time across the program:
// done at once on two threads (one screen session's connections closing as the
// next one's open) Xlib and its extension libraries corrupt the heap. A thread held
// for good by a connection lost while it was opened (see WatchDisplay) lets it go.
class XConnectionLock {
 public:
  XConnectionLock();
  ~XConnectionLock();
  XConnectionLock(const XConnectionLock&) = delete;
  XConnectionLock& operator=(const XConnectionLock&) = delete;
};

// Whether a watched connection was lost, so the X server is gone for every one:
// Xlib calls that reach the server then (a window destroyed, a connection closed)
// may never return, and the program is ending anyway, so owners skip them.
bool XServerLost();

}  // namespace zelk::platform
