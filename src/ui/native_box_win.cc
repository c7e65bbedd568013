#include <windows.h>

#include "base/fsutil.h"
#include "ui/native_box.h"

namespace zelk::ui {

int nativeBox(const std::string& title, const std::string& message, unsigned style) {
  std::wstring text = base::PathFromUTF8(message).wstring();
  std::wstring caption = base::PathFromUTF8(title).wstring();
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), style | MB_TOPMOST | MB_SETFOREGROUND);
}

}  // namespace zelk::ui
