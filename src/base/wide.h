// UTF-8 and the UTF-16 of the Windows API. Windows only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace zelk::base {

std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view w);

}  // namespace zelk::base

#endif
