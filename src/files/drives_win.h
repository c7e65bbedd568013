// The drive list that stands for "/" on Windows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zelk::files {

// The roots ("C:\") of the letters in mask (GetLogicalDrives) whose type (GetDriveTypeW) is not
// "no root folder". A network drive is listed without a look at its root: a disconnected one would
// block for tens of seconds. Any other is listed only when its root answers (answers, given
// "C:\"), so an empty card reader or optical drive is left out.
std::vector<std::string> driveRoots(DWORD mask, const std::function<UINT(const wchar_t*)>& type,
                                    const std::function<bool(const wchar_t*)>& answers);

}  // namespace zelk::files
