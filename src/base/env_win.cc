#include <windows.h>

#include "base/env.h"
#include "base/fsutil.h"

namespace zelk::base {

std::optional<std::string> Getenv(const std::string& name) {
  std::wstring wname = PathFromUTF8(name).wstring();
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return PathToUTF8(std::filesystem::path(value));
}

}  // namespace zelk::base
