#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "screen/webrtc_loader.h"

namespace zelk::screen {

namespace {

constexpr char kModuleName[] = "libzelk-webrtc.so";

base::Error unavailable(const std::string& why) { return base::NewError("webrtc is not available: " + why); }

std::string programDir() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  return slash == std::string::npos ? "" : buf.substr(0, slash);
}

}  // namespace

base::Result<const zelk_webrtc_api*> loadWebRTCModuleFrom(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (::access(f.c_str(), F_OK) != 0) continue;
    void* h = ::dlopen(f.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return unavailable(::dlerror());
    auto entry = reinterpret_cast<zelk_webrtc_entry_fn>(::dlsym(h, ZELK_WEBRTC_ENTRY));
    const zelk_webrtc_api* api = entry ? entry() : nullptr;
    if (!api || api->abi != ZELK_WEBRTC_ABI || api->size < sizeof(zelk_webrtc_api)) {
      ::dlclose(h);
      return unavailable(f + " is not a WebRTC module of this version");
    }
    // From here the module stays: GStreamer cannot be unloaded once started.
    char err[512] = {};
    if (api->init(err, sizeof err) != 0) return unavailable(err);
    return api;
  }
  return unavailable(std::string(kModuleName) + " was not found beside the program");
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
  if (std::string dir = programDir(); !dir.empty()) files.push_back(dir + "/" + kModuleName);
#ifdef ZELK_WEBRTC_BUILD_DIR
  // Development builds: test programs live elsewhere in the build tree.
  files.push_back(std::string(ZELK_WEBRTC_BUILD_DIR) + "/" + kModuleName);
#endif
  auto api = loadWebRTCModuleFrom(files);
  if (api.ok()) loaded = *api;
  return api;
#endif
}

}  // namespace zelk::screen
