#include "screen/fnv.h"

#include <algorithm>
#include <cstring>

#include "screen/fnv_kernels.h"

// The build defines ZELK_FNV_VECTOR where it compiles the vector kernels (x86-64).

namespace zelk::screen {

namespace {

// Lanes hashed together by each kernel: enough independent chains to cover the
// multiply's latency.
constexpr int kPortableLanes = 4;
constexpr int kMaxLanes = 32;
static_assert(fnv::kAVX2Lanes <= kMaxLanes && fnv::kAVX512Lanes <= kMaxLanes);

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The portable kernel: four chains side by side, eight bytes of each lane
// read at once. Row lengths are whole pixels, so a row ends on 8 or 4 bytes.
void HashPortable(const uint8_t* pix, size_t stride, const size_t* off, int w, int h, uint64_t* out) {
  constexpr int L = kPortableLanes;
  uint64_t x[L];
  for (int j = 0; j < L; j++) x[j] = kFnvOffset;
  const size_t n = 4 * static_cast<size_t>(w);
  for (int y = 0; y < h; y++) {
    const uint8_t* row = pix + static_cast<size_t>(y) * stride;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t b[L];
#pragma GCC unroll 4
      for (int j = 0; j < L; j++) b[j] = Load64(row + off[j] + i);
#pragma GCC unroll 8
      for (int k = 0; k < 8; k++) {
#pragma GCC unroll 4
        for (int j = 0; j < L; j++) {
          x[j] = (x[j] ^ (b[j] & 0xff)) * kFnvPrime;
          b[j] >>= 8;
        }
      }
    }
    if (i < n) {
      uint32_t b[L];
#pragma GCC unroll 4
      for (int j = 0; j < L; j++) b[j] = Load32(row + off[j] + i);
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) {
#pragma GCC unroll 4
        for (int j = 0; j < L; j++) {
          x[j] = (x[j] ^ (b[j] & 0xff)) * kFnvPrime;
          b[j] >>= 8;
        }
      }
    }
  }
  for (int j = 0; j < L; j++) out[j] = x[j];
}


int LanesOf(HashKernel k) {
  switch (k) {
    case HashKernel::AVX2: return fnv::kAVX2Lanes;
    case HashKernel::AVX512: return fnv::kAVX512Lanes;
    default: return kPortableLanes;
  }
}

}  // namespace

uint64_t Fnv1a(const uint8_t* pix, size_t stride, int w, int h) {
  uint64_t x = kFnvOffset;
  for (int y = 0; y < h; y++) {
    const uint8_t* row = pix + static_cast<size_t>(y) * stride;
    for (size_t i = 0; i < 4 * static_cast<size_t>(w); i++) {
      x ^= row[i];
      x *= kFnvPrime;
    }
  }
  return x;
}

bool KernelSupported(HashKernel k) {
  switch (k) {
    case HashKernel::Portable: return true;
#ifdef ZELK_FNV_VECTOR
    case HashKernel::AVX2: return __builtin_cpu_supports("avx2");
    case HashKernel::AVX512: {
      bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512dq");
#ifdef _WIN32
      ok = ok && fnv::OSKeepsAVX512();
#endif
      return ok;
    }
#endif
    default: return false;
  }
}

HashKernel BestKernel() {
  static const HashKernel best = [] {
    for (HashKernel k : {HashKernel::AVX512, HashKernel::AVX2})
      if (KernelSupported(k)) return k;
    return HashKernel::Portable;
  }();
  return best;
}

TileHasher::TileHasher(std::span<const TileRect> tiles, size_t stride, HashKernel kernel)
    : kernel_(KernelSupported(kernel) ? kernel : HashKernel::Portable), stride_(stride) {
  lanes_ = LanesOf(kernel_);
  // Tiles of one size, in their order, fill the groups of that size.
  std::vector<bool> planned(tiles.size());
  for (size_t i = 0; i < tiles.size(); i++) {
    if (planned[i]) continue;
    const int w = tiles[i].W, h = tiles[i].H;
    Group g;
    for (size_t j = i; j < tiles.size(); j++) {
      if (planned[j] || tiles[j].W != w || tiles[j].H != h) continue;
      planned[j] = true;
      if (g.used == 0) g = Group{w, h, 0, offsets_.size()};
      offsets_.push_back(static_cast<size_t>(tiles[j].Y) * stride + 4 * static_cast<size_t>(tiles[j].X));
      slots_.push_back(static_cast<int>(j));
      if (++g.used == lanes_) {
        groups_.push_back(g);
        g.used = 0;
      }
    }
    if (g.used > 0) {
      for (int k = g.used; k < lanes_; k++) {
        offsets_.push_back(offsets_[g.first]);
        slots_.push_back(-1);
      }
      groups_.push_back(g);
    }
  }
}

void TileHasher::Hash(const uint8_t* pix, uint64_t* out) const {
  for (int g = 0; g < groups(); g++) HashGroup(g, pix, out);
}

void TileHasher::HashGroup(int group, const uint8_t* pix, uint64_t* out) const {
  const Group& g = groups_[group];
  const size_t* off = offsets_.data() + g.first;
  uint64_t results[kMaxLanes];
  switch (kernel_) {
#ifdef ZELK_FNV_VECTOR
    case HashKernel::AVX2: fnv::HashAVX2(pix, stride_, off, g.W, g.H, results); break;
    case HashKernel::AVX512: fnv::HashAVX512(pix, stride_, off, g.W, g.H, results); break;
#endif
    default: HashPortable(pix, stride_, off, g.W, g.H, results); break;
  }
  for (int j = 0; j < g.used; j++) out[slots_[g.first + j]] = results[j];
}

}  // namespace zelk::screen
