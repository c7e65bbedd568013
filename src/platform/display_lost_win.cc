#include "platform/display_lost.h"

namespace zelk::platform {

void OnDisplayLost(std::function<void()>) {}
void WatchDisplay(void*) {}

}  // namespace zelk::platform
