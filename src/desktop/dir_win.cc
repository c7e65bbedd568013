#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/fsutil.h"
#include "desktop/desktop.h"

namespace zelk::desktop {

base::Result<std::string> Dir() {
  PWSTR p = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &p);
  if (FAILED(hr)) {
    CoTaskMemFree(p);
    char text[64];
    wsprintfA(text, "desktop folder: error 0x%08lx", static_cast<unsigned long>(hr));
    return base::NewError(text);
  }
  std::string dir = base::PathToUTF8(std::filesystem::path(p));
  CoTaskMemFree(p);
  return dir;
}

base::Result<std::string> EnsureDir() { return Dir(); }

}  // namespace zelk::desktop
