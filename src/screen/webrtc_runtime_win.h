// The WebRTC runtime a Windows program carries (zelk-webrtc.dll, the GStreamer DLLs and plugins):
// one xz stream in the program's resource ZELK_RUNTIME, unpacked on first use into a per-user,
// per-version folder, every file checked against the digests compiled into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace zelk::screen {

struct RuntimeFile {
  const char* name;    // relative to the runtime folder, backslashes
  uint64_t size;
  const char* sha256;  // lower-case hex
};

// Generated at build time (pack_runtime.py) from the files the pack holds, in its order.
extern const RuntimeFile kRuntimeFiles[];
extern const size_t kRuntimeFileCount;
extern const char kRuntimeID[];  // a digest of the table: one folder per build of the runtime
extern const uint64_t kRuntimePackSize;

// %LOCALAPPDATA%\zelk\runtime\<product version>-<runtime id>.
std::wstring runtimeDir();

// Makes dir hold exactly the runtime's files, each with its digest: a missing, damaged or
// foreign file is replaced from the program's pack, and any other file is removed (the plugin
// folder is loaded whole). Fails with the reason; the folder is then not to be loaded from.
base::Error prepareRuntime(const std::wstring& dir);

}  // namespace zelk::screen
