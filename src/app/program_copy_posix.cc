#include "app/program_copy.h"

namespace zelk::app {

base::Result<std::string> placeProgram(const std::string& running) { return running; }

base::Error removeProgram() { return {}; }

}  // namespace zelk::app
