#include <windows.h>

#include <mutex>

#include "base/wide.h"
#include "screen/webrtc_loader.h"
#ifdef ZELK_HAVE_WEBRTC_MODULE
#include "screen/webrtc_runtime_win.h"
#endif

namespace zelk::screen {

namespace {

base::Error unavailable(const std::string& why) { return base::NewError("webrtc is not available: " + why); }

std::string lastErrorText() { return "error " + std::to_string(::GetLastError()); }

}  // namespace

base::Result<const zelk_webrtc_api*> loadWebRTCModuleFrom(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    std::wstring wf = base::Widen(f);
    if (::GetFileAttributesW(wf.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    // The module's own DLLs (GStreamer and its plugins' libraries) come from beside it, and
    // Windows' from the system folder: never from the working folder or PATH, where another
    // GStreamer may be installed.
    HMODULE h = ::LoadLibraryExW(wf.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h) return unavailable(f + " could not be loaded (" + lastErrorText() + ")");
    auto entry = reinterpret_cast<zelk_webrtc_entry_fn>(
        reinterpret_cast<void*>(::GetProcAddress(h, ZELK_WEBRTC_ENTRY)));
    const zelk_webrtc_api* api = entry ? entry() : nullptr;
    if (!api || api->abi != ZELK_WEBRTC_ABI || api->size < sizeof(zelk_webrtc_api)) {
      ::FreeLibrary(h);
      return unavailable(f + " is not a WebRTC module of this version");
    }
    char err[512] = {};
    if (api->init(err, sizeof err) != 0) return unavailable(err);
    return api;
  }
  return unavailable("zelk-webrtc.dll was not found");
}

base::Result<const zelk_webrtc_api*> loadWebRTCModule() {
#ifndef ZELK_HAVE_WEBRTC_MODULE
  return base::NewError("webrtc is not available in this build");
#else
  static std::mutex mu;
  static const zelk_webrtc_api* loaded = nullptr;
  std::lock_guard lk(mu);
  if (loaded) return loaded;
  // Only from the runtime folder, once each of its files is the one this program carries: never
  // from the program's own folder (Downloads), where anyone's zelk-webrtc.dll may lie.
  const std::wstring dir = runtimeDir();
  if (base::Error err = prepareRuntime(dir)) return unavailable(err.Text());
  auto api = loadWebRTCModuleFrom({base::Narrow(dir) + "\\zelk-webrtc.dll"});
  if (api.ok()) loaded = *api;
  return api;
#endif
}

}  // namespace zelk::screen
