// The tile encoder: a frame reduced to at most 1920 pixels of width, cut into
// 128x128 tiles, and each changed tile sent as a JPEG behind a 16-byte
// little-endian header (kind 0x54).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/frame.h"

namespace zelk::screen {

inline constexpr int kTileSize = 128;
inline constexpr int kMaxWidth = 1920;
inline constexpr int kQuality = 70;
inline constexpr uint8_t kTileKind = 0x54;

// The smallest k >= 1 with w / k <= 1920.
int scale(int w);
// The frame itself for k == 1; else every k-th pixel of every k-th row.
Frame downscale(Frame frame, int k);

// The state of one stream loop.
class Encoder {
 public:
  explicit Encoder(int quality = kQuality) : quality_(quality) {}
  // The tile frames of this frame in row-major order, the last one flagged;
  // empty when nothing changed and full is false.
  std::vector<std::string> encode(const Frame& frame, bool full);

 private:
  int quality_;
  std::vector<uint64_t> hashes_;
  int width_ = 0;
  int height_ = 0;
};

// One tile frame with flags 0.
std::string tile(const Frame& frame, int x, int y, int w, int h, int quality = kQuality);

}  // namespace zelk::screen
