// The GDI capturer, declared here so that tests can look at its resources.
#pragma once

#include <windows.h>

#include <mutex>

#include "screen/capturer.h"

namespace zelk::screen {

// The raster operation of the copy from the screen: SRCCOPY under the desktop
// compositor, SRCCOPY | CAPTUREBLT without it.
DWORD captureRop(bool composited);

// One memory DC holding a top-down 32-bit DIB section of the primary monitor's
// size, filled by BitBlt from the screen DC, with the cursor drawn into it.
class gdiCapturer : public Capturer {
 public:
  gdiCapturer() = default;
  ~gdiCapturer() override;

  base::Result<Frame> Capture() override;
  void Close() override;

  // Sets up the resources for the primary monitor's current size (the first
  // step of every Capture).
  base::Error ensure();

  // For tests: the DIB section in use (null while none is held).
  HBITMAP bitmapForTest();
  // For tests: the raster operation of the last copy.
  DWORD ropForTest();

 private:
  void drawCursor();
  void free();

  // Held across Capture and Close: Close cannot give the DIB section back to
  // GDI while a capture copies from its memory.
  std::mutex mu_;
  HDC memDC = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  void* bits = nullptr;
  int w = 0;
  int h = 0;
  DWORD rop = 0;
};

}  // namespace zelk::screen
