#include "files/win_text.h"

#include "base/fsutil.h"
#include "files/file.h"
#include "files/path.h"

namespace zelk::files {

std::wstring SysPath(std::string_view path) { return Widen(winpath::Extended(path)); }

base::Error WinPathError(std::string_view op, std::string_view path, DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  std::string text = std::string(op) + " " + std::string(path) + ": " + Narrow(w);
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
