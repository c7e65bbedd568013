// Loading the WebRTC module on first use (webrtc_loader_posix.cc, webrtc_loader_win.cc).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "screen/webrtc_module.h"

namespace zelk::screen {

// The module's function table, loaded and started once; the module stays loaded for the rest
// of the process. Fails with "webrtc is not available: …" (or "… in this build").
base::Result<const zelk_webrtc_api*> loadWebRTCModule();

// The first of files that exists, loaded and started (for the loader's own tests).
base::Result<const zelk_webrtc_api*> loadWebRTCModuleFrom(const std::vector<std::string>& files);

}  // namespace zelk::screen
