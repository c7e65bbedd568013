#include "platform/display_lost.h"

namespace zelk::platform {

void OnDisplayLost(std::function<void()>) {}
void WatchDisplay(void*) {}
bool XServerLost() { return false; }
XConnectionLock::XConnectionLock() = default;
XConnectionLock::~XConnectionLock() = default;

}  // namespace zelk::platform
