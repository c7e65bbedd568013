// Screen capture of the primary monitor: one interface, one factory, one
// backend per platform (capturer_x11.cc, capturer_win.cc).
#pragma once

#include <memory>

#include "base/error.h"
#include "screen/frame.h"

namespace zelk::screen {

class Capturer {
 public:
  virtual ~Capturer() = default;
  // A new frame with its own pixels. Rebuilds its resources by itself when the
  // primary monitor changes size; a failed capture is retried by the next call.
  virtual base::Result<Frame> Capture() = 0;
  // Releases the capture resources; safe twice, never overlaps a Capture, and
  // a Capture afterwards sets them up again.
  virtual void Close() = 0;
};

base::Result<std::unique_ptr<Capturer>> NewCapturer();

// Makes the process count physical pixels, once per process; later callers
// wait for the first one to finish. Does nothing where the platform has no
// such setting.
void dpiAware();

}  // namespace zelk::screen
