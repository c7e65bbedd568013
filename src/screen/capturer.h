// Screen capture of one monitor, the primary one unless another is selected:
// one interface, one factory, one backend per platform (capturer_x11.cc,
// capturer_win.cc).
#pragma once

#include <memory>

#include "base/error.h"
#include "screen/frame.h"
#include "screen/monitors.h"

namespace zelk::screen {

class Capturer {
 public:
  virtual ~Capturer() = default;
  // A new frame with its own pixels. Rebuilds its resources by itself when the
  // captured monitor changes size; a failed capture is retried by the next call.
  virtual base::Result<Frame> Capture() = 0;
  // The monitor later captures show: an ID of Monitors(), or empty for the
  // primary one. An ID that is not (or no longer) there gives the primary one.
  virtual void Select(const std::string& id) { (void)id; }
  // The monitors as the last Capture saw them; empty where the backend cannot
  // tell (a capture of the primary monitor only).
  virtual MonitorSet Monitors() { return {}; }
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
