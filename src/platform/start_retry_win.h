// One more try for a process start that failed on the way rather than for a
// reason that stays (a missing program, a refused command line).
#pragma once

#include <windows.h>

#include <functional>

namespace zelk::platform {

// Whether a failed CreateProcessW may succeed when tried again at once: Wine
// answers ERROR_INTERNAL_ERROR when the new process died before it ran; on
// Windows, security software scanning the image holds it for a moment
// (sharing and lock violations), and a short shortage of memory or desktop
// heap gives the resource errors.
bool TransientStartError(DWORD code);

// Calls start (a CreateProcessW that sets the last error when it fails) and,
// after a transient failure, once more after pause_ms. 0 when it started,
// else the last error.
DWORD StartRetryingOnce(const std::function<BOOL()>& start, DWORD pause_ms = 100);

}  // namespace zelk::platform
