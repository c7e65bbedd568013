// Every hash kernel against the plain one-byte-at-a-time definition of FNV-1a.
#include "screen/fnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zelk::screen {
namespace {

const char* Name(HashKernel k) {
  switch (k) {
    case HashKernel::AVX2: return "avx2";
    case HashKernel::AVX512: return "avx512";
    default: return "portable";
  }
}

// The kernels this processor runs; the others cannot be checked here, which
// the test's output says.
std::vector<HashKernel> Kernels() {
  std::vector<HashKernel> ks;
  std::string names;
  for (HashKernel k : {HashKernel::Portable, HashKernel::AVX2, HashKernel::AVX512}) {
    if (!KernelSupported(k)) continue;
    ks.push_back(k);
    names += std::string(" ") + Name(k);
  }
  static bool told = false;
  if (!told) std::printf("hash kernels checked:%s\n", names.c_str());
  told = true;
  return ks;
}

TEST(Fnv, PlainDefinition) {
  // No bytes: the offset basis. One pixel 'a','b','c','d' computed by hand from
  // the definition's two operations.
  const uint8_t abcd[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(Fnv1a(abcd, 4, 0, 1), 0xcbf29ce484222325ull);
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : abcd) h = (h ^ b) * 0x100000001b3ull;
  EXPECT_EQ(Fnv1a(abcd, 4, 1, 1), h);
  // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c; "a" then three more bytes continues from it.
  uint64_t a = (0xcbf29ce484222325ull ^ 'a') * 0x100000001b3ull;
  EXPECT_EQ(a, 0xaf63dc4c8601ec8cull);
}

// Tiles of every odd width and height the kernels treat differently (row ends
// of 4, 8, 16, 32 and more bytes, short and long tiles), several of each size so
// that groups fill and spill over, in random data of a frame whose rows are
// longer than the tiles.
TEST(Fnv, KernelsMatchThePlainDefinition) {
  const int kW = 700, kH = 300;
  const size_t stride = 4 * kW;
  std::vector<uint8_t> pix(stride * kH);
  std::mt19937_64 rng(12345);
  for (auto& b : pix) b = static_cast<uint8_t>(rng());

  std::vector<TileRect> tiles;
  const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 33, 63, 86, 127, 128};
  const int heights[] = {1, 2, 3, 56, 128};
  for (int w : widths) {
    for (int h : heights) {
      int copies = static_cast<int>(rng() % 40) + 1;  // 1 to 40 tiles of the size
      for (int i = 0; i < copies; i++) {
        int x = static_cast<int>(rng() % (kW - w + 1)), y = static_cast<int>(rng() % (kH - h + 1));
        tiles.push_back({x, y, w, h});
      }
    }
  }
  std::vector<uint64_t> want(tiles.size());
  for (size_t i = 0; i < tiles.size(); i++) {
    const TileRect& t = tiles[i];
    want[i] = Fnv1a(pix.data() + t.Y * stride + 4 * t.X, stride, t.W, t.H);
  }
  for (HashKernel k : Kernels()) {
    SCOPED_TRACE(Name(k));
    TileHasher hasher(tiles, stride, k);
    std::vector<uint64_t> got(tiles.size(), 0);
    hasher.Hash(pix.data(), got.data());
    for (size_t i = 0; i < tiles.size(); i++) {
      ASSERT_EQ(got[i], want[i]) << "tile " << i << ": " << tiles[i].W << "x" << tiles[i].H << " at "
                                 << tiles[i].X << "," << tiles[i].Y;
    }
    // The groups one at a time, in any order, give the same.
    std::vector<uint64_t> parts(tiles.size(), 0);
    for (int g = hasher.groups() - 1; g >= 0; g--) hasher.HashGroup(g, pix.data(), parts.data());
    EXPECT_EQ(parts, want);
  }
}

// A frame that ends where readable memory ends: hashing its last tiles must not
// read a byte past it (the vector kernels load whole vectors).
TEST(Fnv, NoReadPastTheFrame) {
#ifdef _WIN32
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  auto* mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 64 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(mem, nullptr);
  DWORD old;
  ASSERT_TRUE(VirtualProtect(mem + 63 * page, page, PAGE_NOACCESS, &old));
#else
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* m = mmap(nullptr, 64 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(m, MAP_FAILED);
  auto* mem = static_cast<uint8_t*>(m);
  ASSERT_EQ(mprotect(mem + 63 * page, page, PROT_NONE), 0);
#endif
  for (int w : {1, 3, 5, 86, 127}) {
    const int h = 9;
    const size_t stride = 4 * static_cast<size_t>(w) * 3;  // three tiles side by side
    const size_t size = stride * h;
    ASSERT_LE(size, 63 * page);
    uint8_t* frame = mem + 63 * page - size;  // the last byte is the last readable one
    for (size_t i = 0; i < size; i++) frame[i] = static_cast<uint8_t>(i * 7 + w);
    std::vector<TileRect> tiles = {{0, 0, w, h}, {w, 0, w, h}, {2 * w, 0, w, h}, {2 * w, h - 1, w, 1}};
    for (HashKernel k : Kernels()) {
      SCOPED_TRACE(Name(k));
      TileHasher hasher(tiles, stride, k);
      uint64_t got[4];
      hasher.Hash(frame, got);
      for (int i = 0; i < 4; i++) {
        const TileRect& t = tiles[i];
        EXPECT_EQ(got[i], Fnv1a(frame + t.Y * stride + 4 * t.X, stride, t.W, t.H)) << "w " << w << " tile " << i;
      }
    }
  }
#ifdef _WIN32
  VirtualFree(mem, 0, MEM_RELEASE);
#else
  munmap(mem, 64 * page);
#endif
}

TEST(Fnv, BestKernelIsSupported) {
  EXPECT_TRUE(KernelSupported(BestKernel()));
  EXPECT_TRUE(KernelSupported(HashKernel::Portable));
}

}  // namespace
}  // namespace zelk::screen
