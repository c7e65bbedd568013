// UTF-8 / UTF-16 and system message texts for the Windows files code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::files {

std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view w);
// "<op> <path>: <system message>", wrapping the shared error values where they apply.
base::Error WinPathError(std::string_view op, std::string_view path, DWORD code);

}  // namespace zelk::files
