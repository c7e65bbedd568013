// Threads that nobody joins. Each is detached from its start, never after: the
// MinGW thread library frees the record of a thread that is detached after its
// function returned at once, while the thread is still running its exit (every
// loaded DLL is told), and hands the same record to the next thread it starts;
// the exiting thread then marks that thread's record as ended, and two running
// threads may end up with one id (a join then fails with "Resource deadlock
// avoided"). A thread detached from its start frees its own record as it ends.
#pragma once

#include <functional>

#include "base/error.h"

namespace zelk::base {

// Runs fn on a new thread that is never joined; fn holds whatever it uses.
// Fails only when the system cannot start a thread (fn is not run then).
Error StartDetached(std::function<void()> fn);

}  // namespace zelk::base
