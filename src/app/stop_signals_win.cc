#include "app/stop_signals.h"

namespace zelk::app {

// A windowed Windows program gets no stop signals (see the header).
void WatchStopSignals(std::function<void(const std::string&)>) {}

}  // namespace zelk::app
