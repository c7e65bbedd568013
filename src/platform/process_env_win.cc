#include <stdlib.h>
#include <windows.h>

#include <filesystem>

#include "base/fsutil.h"
#include "platform/process_env.h"

namespace zelk::platform {

base::Result<std::string> UserHomeDir() {
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (!home || !*home) return base::NewError("%userprofile% is not defined");
  return base::PathToUTF8(std::filesystem::path(home));
}

std::string ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return base::PathToUTF8(std::filesystem::path(path));
    }
    path.resize(path.size() * 2);  // cut short: try a longer buffer
  }
}

}  // namespace zelk::platform
