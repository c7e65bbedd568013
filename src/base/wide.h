// UTF-8 and the UTF-16 of the Windows API, and its error texts. Windows only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace zelk::base {

std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view w);

// The system's text for a Windows error code, without its line break ("error N" when it has none).
std::string SystemMessage(unsigned long code);

}  // namespace zelk::base

#endif
