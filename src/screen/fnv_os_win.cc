// Whether Windows keeps the AVX-512 registers of a thread across context
// switches. The processor's own answer (XCR0) is not enough: a system (Wine
// among them) may run on a processor with AVX-512 and still save only the AVX
// state, and then the registers of the AVX-512 kernel change under it.
#include <windows.h>

#include "screen/fnv_kernels.h"

namespace zelk::screen::fnv {

bool OSKeepsAVX512() { return (GetEnabledXStateFeatures() & XSTATE_MASK_AVX512) == XSTATE_MASK_AVX512; }

}  // namespace zelk::screen::fnv
