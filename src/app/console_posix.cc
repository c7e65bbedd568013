#include "app/console.h"

namespace zelk::app {

// A POSIX program keeps the terminal it was started from as it is.
void attachParentConsole() {}
void releaseConsole() {}

}  // namespace zelk::app
