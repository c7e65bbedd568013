// Where the WebRTC module's GStreamer takes its plugins from (gst_plugins_posix.cc,
// gst_plugins_win.cc). Part of the module: it may use GStreamer.
#pragma once

#include <string>

namespace zelk::screen {

// Called once, right after GStreamer has started. Returns "" or why the plugins are not there.
std::string loadGstPlugins();

}  // namespace zelk::screen
