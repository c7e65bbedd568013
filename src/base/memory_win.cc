#include "base/memory.h"

namespace zelk::base {

void ReturnFreeMemory() {}

}  // namespace zelk::base
