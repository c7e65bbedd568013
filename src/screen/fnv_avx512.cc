// Eight tiles a vector with AVX-512 (F, BW, DQ): vpmullq multiplies all eight
// hashes at once. This file alone is built with those instructions enabled, and
// includes nothing with inline code of its own, so none of them can leak into
// code that runs on other processors.
#include "screen/fnv_kernels.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__)

// GCC 12 reports the intrinsics' own undefined start values (clang has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace zelk::screen::fnv {

namespace {

constexpr int kVectors = kAVX512Lanes / 8;
constexpr uint64_t kOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kPrime = 0x100000001b3ull;

// Eight lanes' 32 bytes (r[j] from lane j) into q[c] = every lane's c-th 8
// bytes, the lanes in the order kLaneOrder.
inline void Transpose(const __m256i r[8], __m512i q[4]) {
  __m512i z[4];
  for (int j = 0; j < 4; j++) z[j] = _mm512_inserti64x4(_mm512_castsi256_si512(r[j]), r[j + 4], 1);
  __m512i t0 = _mm512_unpacklo_epi64(z[0], z[1]);  // a0 b0 | a2 b2 | e0 f0 | e2 f2
  __m512i t1 = _mm512_unpackhi_epi64(z[0], z[1]);  // a1 b1 | a3 b3 | e1 f1 | e3 f3
  __m512i t2 = _mm512_unpacklo_epi64(z[2], z[3]);  // c0 d0 | c2 d2 | g0 h0 | g2 h2
  __m512i t3 = _mm512_unpackhi_epi64(z[2], z[3]);  // c1 d1 | c3 d3 | g1 h1 | g3 h3
  q[0] = _mm512_shuffle_i64x2(t0, t2, 0x88);       // a0 b0 e0 f0 c0 d0 g0 h0
  q[1] = _mm512_shuffle_i64x2(t1, t3, 0x88);
  q[2] = _mm512_shuffle_i64x2(t0, t2, 0xdd);
  q[3] = _mm512_shuffle_i64x2(t1, t3, 0xdd);
}
constexpr int kLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// One byte of every lane: byte `k` of each qword of q goes into the hash.
inline __m512i Step(__m512i x, __m512i q, int k) {
  const __m512i prime = _mm512_set1_epi64(static_cast<long long>(kPrime));
  const __m512i low = _mm512_set1_epi64(0xff);
  // 0x78 is a ^ (b & c).
  return _mm512_mullo_epi64(_mm512_ternarylogic_epi64(x, _mm512_srli_epi64(q, 8 * k), low, 0x78), prime);
}

// 32 bytes of every lane's row, starting i bytes into it; `len` of them count
// (a multiple of 4). Only the end of a row is shorter, and is loaded without
// reading past it, since a tile may end the frame.
template <bool Whole>
inline void Block(__m512i x[kVectors], const uint8_t* row, const size_t* off, size_t i, size_t len) {
  __m512i q[kVectors][4];
  const __mmask64 mask = Whole ? 0 : (1ull << len) - 1;
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; v++) {
    __m256i r[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
      const uint8_t* p = row + off[8 * v + j] + i;
      r[j] = Whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                   : _mm512_castsi512_si256(_mm512_maskz_loadu_epi8(mask, p));
    }
    Transpose(r, q[v]);
  }
  if (Whole) {
#pragma GCC unroll 4
    for (int c = 0; c < 4; c++) {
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

void HashAVX512(const uint8_t* pix, size_t stride, const size_t* off, int w, int h, uint64_t* out) {
  __m512i x[kVectors];
  for (int v = 0; v < kVectors; v++) x[v] = _mm512_set1_epi64(static_cast<long long>(kOffset));
  const size_t n = 4 * static_cast<size_t>(w);
  const size_t whole = n & ~size_t{31};
  for (int y = 0; y < h; y++) {
    const uint8_t* row = pix + static_cast<size_t>(y) * stride;
    for (size_t i = 0; i < whole; i += 32) Block<true>(x, row, off, i, 32);
    if (whole < n) Block<false>(x, row, off, whole, n - whole);
  }
  for (int v = 0; v < kVectors; v++) {
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, x[v]);
    for (int j = 0; j < 8; j++) out[8 * v + kLaneOrder[j]] = lanes[j];
  }
}

}  // namespace zelk::screen::fnv

#endif
