// install's own copy of the program. jump is registered at logon from there, never from wherever
// the program was started (Downloads, a zip's temporary folder), which cleanup tools empty.
// Windows: %LOCALAPPDATA%\Programs\zelk\zelk-agent.exe; elsewhere the program stays where it is.
#pragma once

#include <string>

#include "base/error.h"

namespace zelk::app {

// Puts the running program (running: its path) in its installed place, replacing an earlier copy
// even while that one runs, and returns the path to register.
base::Result<std::string> placeProgram(const std::string& running);

// Removes the installed copy and its folder; a copy that is running (the uninstall itself, or a
// jump not yet ended) is moved out of the folder into the temporary folder instead.
base::Error removeProgram();

}  // namespace zelk::app
