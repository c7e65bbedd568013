// The tile encoder: a frame reduced to at most 1920 pixels of width, cut into
// 128x128 tiles, and each changed tile sent as a JPEG behind a 16-byte
// little-endian header (kind 0x54).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screen/frame.h"

namespace zelk::screen {

inline constexpr int kTileSize = 128;
inline constexpr int kMaxWidth = 1920;
inline constexpr int kQuality = 70;  // the encoder's quality, and the one a still screen ends at
inline constexpr uint8_t kTileKind = 0x54;
inline constexpr size_t kTileHeaderSize = 16;
inline constexpr uint8_t kLastTileFlag = 0x01;  // in byte 1: the last tile frame of a batch

// The smallest k >= 1 with w / k <= 1920.
int scale(int w);
// The frame itself for k <= 1; else every k-th pixel of every k-th row (the
// top-left pixel of each k x k block), made in the frame's own pixel array.
Frame downscale(Frame frame, int k);

// What one frame may send (Encoder::encodeSlice).
struct Slice {
  bool full = false;          // every tile, changed or not (spread over slices while maxBytes is short)
  int quality = kQuality;     // of the changed tiles; tiles sent below kQuality go again at it when room is left
  size_t maxBytes = SIZE_MAX;  // no further tile is begun once the tiles encoded reach this many bytes
  int firstX = -1;            // a pixel (the pointer) whose tile goes first; -1 for none
  int firstY = -1;
  bool sharpen = true;  // send tiles sent below kQuality again when room is left
};

struct SliceResult {
  std::vector<std::string> tiles;  // the tile frames, the last one flagged
  size_t moved = 0;        // tiles whose pixels differ from the previous frame's
  size_t owed = 0;         // tiles still to send after these: changed, or sent below kQuality
  size_t changedSent = 0;  // of the tiles sent, those sent at the slice's quality, and their bytes
  size_t changedBytes = 0;
};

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

  // The tiles of this frame that fit in the slice, the most urgent first: the
  // pointer's, then tiles that had been still before they changed (a click's
  // answer, a new line of text), then the rest, longest waiting first, then
  // tiles sent below kQuality. A changed tile left out keeps its old hash, so a
  // later frame sends its content of then. When nothing is left out and no
  // pointer is named, the tiles come in row-major order, as encode gives them.
  SliceResult encodeSlice(const Frame& frame, const Slice& slice);

 private:
  struct Work;  // the grid's tiles, the hasher, scratch arrays, compressors, helper
  void newGrid(int w, int h);

  int quality_;
  std::vector<uint64_t> hashes_;  // per tile of the grid, row-major: as last sent
  // Per tile, like hashes_: the quality it was last sent at (0: never), owed in
  // full, the previous frame's hash, a decaying count of its recent changes,
  // the frame since which it has been waiting (0: not waiting), and whether it
  // had been still when it began to wait.
  std::vector<uint8_t> sentQuality_;
  std::vector<uint8_t> forced_;
  std::vector<uint64_t> previous_;
  std::vector<uint8_t> activity_;
  std::vector<uint64_t> waiting_;
  std::vector<uint8_t> calm_;
  uint64_t frames_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<Work> work_;
};

// One tile frame with flags 0; empty when the rectangle is not inside the
// frame (or the JPEG library failed, which only running out of memory does).
std::string tile(const Frame& frame, int x, int y, int w, int h, int quality = kQuality);

}  // namespace zelk::screen
