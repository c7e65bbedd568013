#include <windows.h>

#include "ui/window_front.h"

namespace zelk::ui {

void allowForeground(uint32_t pid) { AllowSetForegroundWindow(pid); }

bool raiseQuietly(uint64_t handle, uint32_t pid) {
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  DWORD owner = 0;
  if (!IsWindow(hwnd) || !GetWindowThreadProcessId(hwnd, &owner) || owner != pid ||
      (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) {
    return false;
  }
  // The asynchronous forms only post to the window's thread: a busy window
  // never holds up the caller.
  if (!IsWindowVisible(hwnd) || IsIconic(hwnd)) ShowWindowAsync(hwnd, SW_SHOWNOACTIVATE);
  const UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS;
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, flags);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
  if (GetForegroundWindow() != hwnd) {
    FLASHWINFO f{sizeof(f), hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&f);
  }
  return true;
}

}  // namespace zelk::ui
