// The GDI capturer, declared here so that tests can look at its resources.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "screen/capturer.h"
#include "screen/monitors_win.h"

namespace zelk::screen {

// The raster operation of the copy from the screen: SRCCOPY under the desktop
// compositor, SRCCOPY | CAPTUREBLT without it.
DWORD captureRop(bool composited);

// One memory DC holding a top-down 32-bit DIB section of one monitor's size
// (the primary one unless another is selected), filled by BitBlt from that
// monitor's rectangle of the screen DC, with the cursor drawn into it. The
// monitors are listed again with every capture (an in-process call), so a
// change shows in the next frame.
class gdiCapturer : public Capturer {
 public:
  using ListMonitors = std::function<std::vector<Monitor>()>;
  // Tests pass a monitor list of their own.
  explicit gdiCapturer(ListMonitors list = winMonitors) : list_(std::move(list)) {}
  ~gdiCapturer() override;

  base::Result<Frame> Capture() override;
  void Close() override;
  void Select(const std::string& id) override;
  MonitorSet Monitors() override;

  // Sets up the resources for the selected monitor's current size (the first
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
  int x = 0;  // the monitor's top-left corner on the virtual desktop
  int y = 0;
  DWORD rop = 0;
  const ListMonitors list_;
  std::string selected_;
  MonitorSet monitors_;
};

}  // namespace zelk::screen
