// The system's GStreamer: its registry finds the plugins of the installed packages.
#include "screen/gst_plugins.h"

namespace zelk::screen {

std::string loadGstPlugins() { return ""; }

}  // namespace zelk::screen
