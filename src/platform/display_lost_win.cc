#include "platform/display_lost.h"

namespace zelk::platform {

void OnDisplayLost(std::function<void()>) {}
void WatchDisplay(void*) {}
bool XServerLost() { return false; }

}  // namespace zelk::platform
