// The command line's console for a GUI program on Windows (nothing to do elsewhere).
#pragma once

namespace zelk::app {

// Windows: a GUI program has no console, so what it writes to standard output and error is
// lost when it is run from cmd or PowerShell. Each of the two that was not redirected goes to
// the parent's console, when the parent has one. Called first thing in the program.
void attachParentConsole();

// Lets go of that console before the program settles down to run for long: a console it is
// attached to would end it on Ctrl+C typed at that prompt or when its window closes.
void releaseConsole();

}  // namespace zelk::app
