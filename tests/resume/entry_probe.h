// Reads the restart entry back the way the system keeps it, for tests that
// run on every platform.
#pragma once

#include <optional>
#include <string>

namespace zelk::resume {

// Linux: the autostart file's content (under $XDG_CONFIG_HOME). Windows: the
// data of the RunOnce value, as reg.exe query shows it. nullopt when absent.
std::optional<std::string> RestartEntry();

#ifdef _WIN32
// The data of value name under the current user's Run key (RunOnce when once), as
// reg.exe query shows it; nullopt when absent.
std::optional<std::string> RunValue(bool once, const std::string& name);
#endif

}  // namespace zelk::resume
