#include <stdlib.h>

#include <filesystem>

#include "base/fsutil.h"
#include "platform/powershell.h"

namespace zelk::platform {

std::string system32(std::string_view name) {
  const wchar_t* root = _wgetenv(L"SystemRoot");
  return System32Path(root ? base::PathToUTF8(std::filesystem::path(root)) : std::string(), name);
}

std::string PowerShellPath() { return system32("WindowsPowerShell\\v1.0\\powershell.exe"); }

}  // namespace zelk::platform
