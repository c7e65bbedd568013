// Windows test helpers for reading pixels back.
#pragma once

#include <windows.h>

namespace zelk::ui {

// A 32-bit bitmap description of w × h pixels, rows top to bottom, each pixel 0xAARRGGBB.
inline BITMAPINFO TopDownBGRA(int w, int h) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

}  // namespace zelk::ui
