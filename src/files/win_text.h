// System message texts for the Windows files code (and the UTF-16 conversions it uses).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/wide.h"

namespace zelk::files {

using base::Narrow;
using base::Widen;
// path as the file functions take it: in its \\?\ form when absolute, so that
// neither its length nor a name such as COM1 changes what it means.
std::wstring SysPath(std::string_view path);
// "<op> <path>: <system message>", wrapping the shared error values where they apply.
base::Error WinPathError(std::string_view op, std::string_view path, DWORD code);

}  // namespace zelk::files
