// The platform part of the watchdog: what each thread of the program is doing.
#pragma once

namespace zelk::testutil {

// Writes every thread of this program to standard error, with its stack when a
// debugger can be asked (gdb on Linux, winedbg under Wine); waits a minute at most.
void DumpThreads();

}  // namespace zelk::testutil
