// The X11 capturer, declared here so that tests can look at its resources.
#pragma once

#include <mutex>
#include <string>

#include "screen/capturer.h"
// X11 last: its macros (None, Bool, Status) clash with names in other headers.
#include "screen/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace zelk::screen {

// Captures one RandR monitor of the default display ($DISPLAY), the primary
// one unless another is selected; the monitor list is read again with every
// capture (one round trip), so a change shows in the next frame. Pixels
// come through one MIT-SHM segment, kept while the output keeps its size, or
// through XGetImage where the server cannot share memory with us (a remote
// display). The cursor is composited from XFixes' cursor image.
class x11Capturer : public Capturer {
 public:
  x11Capturer() = default;
  ~x11Capturer() override;

  base::Result<Frame> Capture() override;
  void Close() override;
  void Select(const std::string& id) override;
  MonitorSet Monitors() override;

  // Sets up the resources for the current output size (the first step of
  // every Capture).
  base::Error ensure();

  // For tests: the shared-memory segment in use (-1 without one).
  int segment();

 private:
  base::Error openDisplay();
  base::Result<Frame> grab();
  void drawCursor(Frame& f);
  void freeImage();
  void free();

  // Held across Capture and Close (and everything they call): Close cannot
  // give the segment back while a capture copies from it, and the Display is
  // used by one thread at a time.
  std::mutex mu_;
  Display* dpy_ = nullptr;
  bool useShm_ = false;  // the server has MIT-SHM and attaching worked
  bool xfixes_ = false;
  XShmSegmentInfo shm_{};
  XImage* img_ = nullptr;  // the shared image, while useShm_
  x11::Rect rect_;          // the captured rectangle in root coordinates
  std::string selected_;    // the monitor asked for; empty: the primary one
  MonitorSet monitors_;     // as the last ensure read them
};

}  // namespace zelk::screen
