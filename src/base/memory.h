// Memory the process freed but the allocator still keeps.
#pragma once

namespace zelk::base {

// Hands memory freed after a burst of work (listings, a screen session) back to
// the system; glibc keeps it for the process's lifetime otherwise. Windows'
// heap gives large blocks back by itself: nothing to do there.
void ReturnFreeMemory();

}  // namespace zelk::base
