// A watchdog for every test program: a test that runs past its limit is reported
// (its name, the last steps it took, the threads still running with their stacks
// where a debugger is at hand) and the program ends with a failure, instead of
// hanging in silence until CTest kills it. A program ended by std::terminate (an
// exception nobody caught) is reported the same way before it aborts.
//
// The limit is ZELK_TEST_WATCHDOG seconds (default 240, below CTest's limits);
// 0 turns the watchdog off. Linked into every test program by zelk_test().
#pragma once

#include <string_view>

namespace zelk::testutil {

// Notes a step for the report: the fakes note what the code under test did
// (states, log records), the watchdog notes test starts and failures. Cheap; the
// last few dozen are kept.
void Step(std::string_view what);

}  // namespace zelk::testutil
