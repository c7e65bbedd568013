// Stop requests from outside the program: on Linux the signals of a logout, a
// shutdown, Ctrl+C and a closed terminal (SIGTERM, SIGINT, SIGHUP). Windows asks
// a windowed program to end through its windows' messages, not signals: nothing
// is watched there.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace zelk::app {

// How long an orderly end may take before the program ends without one.
inline constexpr std::chrono::seconds kStopAllowance{10};

// Ends the program with status once allowance has passed, whatever still runs then:
// an orderly end that hangs must not keep the program alive.
inline void EndWithin(std::chrono::nanoseconds allowance, int status) {
  std::thread([allowance, status] {
    std::this_thread::sleep_for(allowance);
    std::_Exit(status);
  }).detach();
}

// From now on, the first stop signal calls stop with its name ("SIGTERM") on a
// thread of its own, for an orderly end; a second one, or the allowance running
// out, ends the program at once (status 128 + the signal's number).
void WatchStopSignals(std::function<void(const std::string& signal)> stop);

}  // namespace zelk::app
