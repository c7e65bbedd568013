// Running a child to its end and keeping its standard output whole.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace zelk::platform {

// Starts launch (standard output a pipe, standard input and error the null
// device), reads its output whole and waits for it. Fails with the start
// failure, "exit status N" for a non-zero exit, or, when ctx ends first (the
// process tree is killed then), ctx's error.
base::Result<std::string> CollectOutput(const base::Context& ctx, ProcessSpec launch);

}  // namespace zelk::platform
