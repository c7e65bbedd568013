#include <windows.h>

#include <mutex>

#include "base/wide.h"
#include "screen/webrtc_loader.h"

namespace zelk::screen {

namespace {

base::Error unavailable(const std::string& why) { return base::NewError("webrtc is not available: " + why); }

std::string lastErrorText() { return "error " + std::to_string(::GetLastError()); }

std::string programDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "" : base::Narrow(path.substr(0, slash));
}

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
  return unavailable("zelk-webrtc.dll was not found beside the program");
}

base::Result<const zelk_webrtc_api*> loadWebRTCModule() {
#ifndef ZELK_HAVE_WEBRTC_MODULE
  return base::NewError("webrtc is not available in this build");
#else
  static std::mutex mu;
  static const zelk_webrtc_api* loaded = nullptr;
  std::lock_guard lk(mu);
  if (loaded) return loaded;
  std::vector<std::string> files;
  if (std::string dir = programDir(); !dir.empty()) files.push_back(dir + "\\zelk-webrtc.dll");
  auto api = loadWebRTCModuleFrom(files);
  if (api.ok()) loaded = *api;
  return api;
#endif
}

}  // namespace zelk::screen
