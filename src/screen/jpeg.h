// One libjpeg-turbo compressor with its output buffer, set up once for the
// tile settings and reused for every image of the thread that owns it:
// baseline, 4:2:0, the standard Huffman tables, no JFIF or other application
// segment, the pixels read straight from their B,G,R,x bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zelk::screen {

class JpegCompressor {
 public:
  explicit JpegCompressor(int quality);
  ~JpegCompressor();
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  int quality() const { return quality_; }
  // The quantisation tables of another quality for the images that follow.
  void SetQuality(int quality);

  // The JPEG image of w x h pixels whose rows start `stride` bytes apart at
  // pix, placed `room` bytes into the returned buffer (the bytes before it are
  // the caller's, for a header). The buffer is valid until the next call.
  // Empty when the library failed (only out of memory can do that).
  std::span<uint8_t> Compress(const uint8_t* pix, size_t stride, int w, int h, size_t room);

 private:
  struct State;
  int quality_;
  std::unique_ptr<State> s_;
};

}  // namespace zelk::screen
