// The tile encoder: a frame reduced to at most 1920 pixels of width, cut into
// 128x128 tiles, and each changed tile sent as a JPEG behind a 16-byte
// little-endian header (kind 0x54).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screen/frame.h"

namespace zelk::screen {

inline constexpr int kTileSize = 128;
inline constexpr int kMaxWidth = 1920;
inline constexpr int kQuality = 70;
inline constexpr uint8_t kTileKind = 0x54;
inline constexpr size_t kTileHeaderSize = 16;
inline constexpr uint8_t kLastTileFlag = 0x01;  // in byte 1: the last tile frame of a batch

// The smallest k >= 1 with w / k <= 1920.
int scale(int w);
// The frame itself for k <= 1; else every k-th pixel of every k-th row (the
// top-left pixel of each k x k block), made in the frame's own pixel array.
Frame downscale(Frame frame, int k);

// The state of one stream loop. Not for concurrent use: one stream loop owns
// it. It keeps a helper thread for large batches (joined when the encoder
// goes), a JPEG compressor per thread, and scratch space, so that a frame
// allocates nothing but its tile frames.
class Encoder {
 public:
  explicit Encoder(int quality = kQuality);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  // The tile frames of this frame in row-major order, the last one flagged;
  // empty when nothing changed and full is false. The whole batch is built
  // before it returns. A frame whose pixel array is shorter than 4*W*H gives
  // nothing.
  std::vector<std::string> encode(const Frame& frame, bool full);

 private:
  struct Work;  // the grid's tiles, the hasher, scratch arrays, compressors, helper
  void newGrid(int w, int h);

  int quality_;
  std::vector<uint64_t> hashes_;  // per tile of the grid, row-major: as last sent
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<Work> work_;
};

// One tile frame with flags 0; empty when the rectangle is not inside the
// frame (or the JPEG library failed, which only running out of memory does).
std::string tile(const Frame& frame, int x, int y, int w, int h, int quality = kQuality);

}  // namespace zelk::screen
