// The pieces of the Windows tray icon that tests look at on their own.
#pragma once

#include <windows.h>

#include <string>

namespace zelk::ui {

// The small-icon size (SM_CXSMICON) for the DPI of hwnd's monitor; the system's size where
// Windows is older than 10 (1607) or hwnd is null.
int smallIconSize(HWND hwnd);

// The image of an icon file closest to size×size (the exact one when the file has it) as an
// icon of that size; null when the file holds none.
HICON iconAtSize(const std::string& ico, int size);

}  // namespace zelk::ui
