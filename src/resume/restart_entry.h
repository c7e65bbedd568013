// Programs started at the user's logon. Windows: a value of the current user's Run
// or RunOnce key, set through the registry functions. Linux: an XDG autostart entry.
//
// The restart entry starts the agent once more at the user's next logon with the
// arguments -resume auto (RunOnce value zelkResume; zelk-resume.desktop).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zelk::resume {

struct LogonEntry {
  std::string windowsValue;  // the value's name under Run or RunOnce
  bool once = false;         // Windows: RunOnce, which Windows deletes as it runs it
  std::string desktopFile;   // Linux: the autostart file's name
  std::string comment;       // Linux: what the entry is for
};

// Adds or replaces the entry: the program at exe (a full path) with args, each
// quoted as the platform's launcher needs.
base::Error registerLogonEntry(const LogonEntry& entry, const std::string& exe, const std::vector<std::string>& args);
// Removes the entry. Whether a missing entry counts as a failure differs by
// platform (Windows: no; Linux: the missing file's error).
base::Error unregisterLogonEntry(const LogonEntry& entry);

// The restart entry for the program at exe (a full path).
base::Error registerEntry(const std::string& exe);

// Removes the restart entry; callers ignore the result either way.
base::Error unregisterEntry();

}  // namespace zelk::resume
