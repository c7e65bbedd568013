#pragma once

#include <string>
#include <vector>

namespace zelk::app {

// The program: args are the command-line arguments after the program name (UTF-8).
int Main(const std::vector<std::string>& args);

}  // namespace zelk::app
