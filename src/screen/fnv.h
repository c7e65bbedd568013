// FNV-1a 64 of many tiles at once. The plain definition is one serial multiply
// per byte, so one tile at a time is bound by the multiplier's latency; here
// several tiles of equal size share each step, one tile per lane of a vector
// (or per register for the portable kernel), which keeps the multiplier busy.
// Every kernel gives exactly the plain definition's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelk::screen {

inline constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// A tile of a frame, in pixels.
struct TileRect {
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;
};

// The plain definition over a tile's rows, top to bottom, 4*w bytes each,
// rows `stride` bytes apart.
uint64_t Fnv1a(const uint8_t* pix, size_t stride, int w, int h);

enum class HashKernel {
  Portable,  // four chains in general-purpose registers
  AVX2,      // 4 tiles a vector, the 64-bit multiply built from 32-bit ones
  AVX512,    // 8 tiles a vector (AVX-512 F, BW and DQ)
};
bool KernelSupported(HashKernel k);
// The fastest kernel this processor runs.
HashKernel BestKernel();

// Hashes one fixed set of tiles of frames of one row stride: the lanes are
// planned once when the grid is made, so hashing a frame allocates nothing.
class TileHasher {
 public:
  TileHasher() = default;
  TileHasher(std::span<const TileRect> tiles, size_t stride, HashKernel kernel = BestKernel());
  // out[i] = Fnv1a of tiles[i] in pix (which holds every tile whole).
  void Hash(const uint8_t* pix, uint64_t* out) const;
  // The same in parts that threads may share: each group writes only the
  // entries of out that belong to its own tiles.
  int groups() const { return static_cast<int>(groups_.size()); }
  void HashGroup(int group, const uint8_t* pix, uint64_t* out) const;

 private:
  // Tiles of one size hashed together; lanes past `used` repeat a real tile
  // and their results are dropped.
  struct Group {
    int W = 0, H = 0;
    int used = 0;
    size_t first = 0;  // into offsets_/slots_, `lanes` entries
  };
  HashKernel kernel_ = HashKernel::Portable;
  int lanes_ = 0;
  size_t stride_ = 0;
  std::vector<Group> groups_;
  std::vector<size_t> offsets_;  // byte offset of each lane's tile in the frame
  std::vector<int> slots_;       // each lane's index into out
};

}  // namespace zelk::screen
