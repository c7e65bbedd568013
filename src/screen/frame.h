// One captured picture of the primary monitor.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk::screen {

struct Frame {
  int W = 0;
  int H = 0;
  // Rows top to bottom, stride 4*W; each pixel blue, green, red, then a byte
  // that carries no meaning.
  std::vector<uint8_t> Pix;
};

}  // namespace zelk::screen
