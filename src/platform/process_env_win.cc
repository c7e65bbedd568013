#include <stdlib.h>

#include <filesystem>

#include "base/fsutil.h"
#include "platform/process_env.h"

namespace zelk::platform {

base::Result<std::string> UserHomeDir() {
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (!home || !*home) return base::NewError("%userprofile% is not defined");
  return base::PathToUTF8(std::filesystem::path(home));
}

}  // namespace zelk::platform
