#include "files/win_text.h"

#include "base/fsutil.h"
#include "files/file.h"
#include "files/path.h"

namespace zelk::files {

std::wstring SysPath(std::string_view path) { return Widen(winpath::Extended(path)); }

base::Error WinPathError(std::string_view op, std::string_view path, DWORD code) {
  std::string text = std::string(op) + " " + std::string(path) + ": " + base::SystemMessage(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return base::Error::WrapText(base::ErrNotExist, text);
    case ERROR_ACCESS_DENIED:
      return base::Error::WrapText(ErrPermission, text);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return base::Error::WrapText(base::ErrExist, text);
    default:
      return base::NewError(text);
  }
}

}  // namespace zelk::files
