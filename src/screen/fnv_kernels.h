// The vector kernels of the tile hasher, each in a file of its own built for
// its instruction set; only called after the processor was checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::screen::fnv {

// Lanes of one call: every lane a tile of w x h pixels whose top-left pixel is
// off[lane] bytes into pix; out[lane] its hash.
inline constexpr int kAVX2Lanes = 12;
inline constexpr int kAVX512Lanes = 24;

void HashAVX2(const uint8_t* pix, size_t stride, const size_t* off, int w, int h, uint64_t* out);
void HashAVX512(const uint8_t* pix, size_t stride, const size_t* off, int w, int h, uint64_t* out);

#ifdef _WIN32
// The system saves the AVX-512 registers with a thread's context (fnv_os_win.cc).
bool OSKeepsAVX512();
#endif

}  // namespace zelk::screen::fnv
