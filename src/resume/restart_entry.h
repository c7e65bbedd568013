// The restart entry: starts the agent once more at the user's next logon with
// the arguments -resume auto. Windows: the value zelkResume of the current
// user's RunOnce key, set with reg.exe. Linux: an XDG autostart entry.
#pragma once

#include <string>

#include "base/error.h"

namespace zelk::resume {

// Adds or replaces the entry for the program at exe (a full path).
base::Error registerEntry(const std::string& exe);

// Removes the entry. Whether a missing entry counts as a failure differs by
// platform (reg.exe reports one); callers ignore the result either way.
base::Error unregisterEntry();

}  // namespace zelk::resume
