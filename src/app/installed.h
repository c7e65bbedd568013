// The install, uninstall and jump sub-commands; each returns the process's exit status.
#pragma once

#include <string>
#include <vector>

#include "resume/restart_entry.h"

namespace zelk::app {

int runInstall(const std::vector<std::string>& args);
int runUninstall(const std::vector<std::string>& args);
int runJump(const std::vector<std::string>& args);

// jump at the user's logon (HKCU Run "zelkJump"; zelk-jump.desktop).
extern const resume::LogonEntry kJumpEntry;

}  // namespace zelk::app
