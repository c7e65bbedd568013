#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk::base {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zelk::base
