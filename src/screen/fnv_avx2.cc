// Four tiles a vector with AVX2, which has no 64-bit multiply: the prime is
// 2^40 + 0x1b3, so h * prime = (h << 40) + h * 0x1b3, and with h = hi * 2^32 + lo,
// h * 0x1b3 = lo * 0x1b3 + ((hi * 0x1b3) mod 2^32) * 2^32 modulo 2^64. This file
// alone is built with AVX2 enabled, and includes nothing with inline code of its
// own, so none of it can leak into code that runs on other processors.
#include "screen/fnv_kernels.h"

#if defined(__AVX2__)

#include <immintrin.h>

namespace zelk::screen::fnv {

namespace {

constexpr int kVectors = kAVX2Lanes / 4;
constexpr uint64_t kOffset = 0xcbf29ce484222325ull;

inline __m256i MulPrime(__m256i h) {
  const __m256i c = _mm256_set1_epi64x(0x1b3);
  const __m256i c_high = _mm256_set1_epi64x(static_cast<long long>(0x1b3ull << 32));
  __m256i lo = _mm256_mul_epu32(h, c);         // lo * 0x1b3, all 64 bits
  __m256i hi = _mm256_mullo_epi32(h, c_high);  // (hi * 0x1b3) << 32, the low half times 0
  return _mm256_add_epi64(_mm256_add_epi64(lo, hi), _mm256_slli_epi64(h, 40));
}

// One byte of every lane: byte `k` of each qword of q goes into the hash.
inline __m256i Step(__m256i x, __m256i q, int k) {
  const __m256i low = _mm256_set1_epi64x(0xff);
  return MulPrime(_mm256_xor_si256(x, _mm256_and_si256(_mm256_srli_epi64(q, 8 * k), low)));
}

// 16 bytes of every lane's row, starting i bytes into it, as q[c] = every
// lane's c-th 8 bytes; `len` of them count (a multiple of 4). Only the end of a
// row is shorter, and is loaded without reading past it, since a tile may end
// the frame.
template <bool Whole>
inline void Block(__m256i x[kVectors], const uint8_t* row, const size_t* off, size_t i, size_t len) {
  __m256i q[kVectors][2];
  alignas(16) int in_row[4] = {};
  if (!Whole) {
    for (size_t d = 0; d < len / 4; d++) in_row[d] = -1;
  }
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(in_row));
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; v++) {
    __m128i r[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      const uint8_t* p = row + off[4 * v + j] + i;
      r[j] = Whole ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                   : _mm_maskload_epi32(reinterpret_cast<const int*>(p), mask);
    }
    // Lanes in order: a b c d.
    q[v][0] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(r[0], r[1])),
                                      _mm_unpacklo_epi64(r[2], r[3]), 1);
    q[v][1] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpackhi_epi64(r[0], r[1])),
                                      _mm_unpackhi_epi64(r[2], r[3]), 1);
  }
  if (Whole) {
#pragma GCC unroll 2
    for (int c = 0; c < 2; c++) {
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) {
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; v++) x[v] = Step(x[v], q[v][c], k);
      }
    }
    return;
  }
  for (size_t s = 0; s < len; s++) {
    for (int v = 0; v < kVectors; v++) x[v] = Step(x[v], q[v][s / 8], static_cast<int>(s % 8));
  }
}

}  // namespace

void HashAVX2(const uint8_t* pix, size_t stride, const size_t* off, int w, int h, uint64_t* out) {
  __m256i x[kVectors];
  for (int v = 0; v < kVectors; v++) x[v] = _mm256_set1_epi64x(static_cast<long long>(kOffset));
  const size_t n = 4 * static_cast<size_t>(w);
  const size_t whole = n & ~size_t{15};
  for (int y = 0; y < h; y++) {
    const uint8_t* row = pix + static_cast<size_t>(y) * stride;
    for (size_t i = 0; i < whole; i += 16) Block<true>(x, row, off, i, 16);
    if (whole < n) Block<false>(x, row, off, whole, n - whole);
  }
  for (int v = 0; v < kVectors; v++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), x[v]);
}

}  // namespace zelk::screen::fnv

#endif
