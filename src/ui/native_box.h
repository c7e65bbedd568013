// The native message box that dialogs fall back on when their window script
// cannot run. Styles are MessageBoxW's bits; the answer is its button number.
#pragma once

#include <string>

namespace zelk::ui {

inline constexpr unsigned kBoxQuestion = 0x134;  // Yes/No, warning icon, No the default
inline constexpr unsigned kBoxTerms = 0x144;     // Yes/No, information icon, No the default
inline constexpr unsigned kBoxInfo = 0x40;       // OK, information icon
inline constexpr unsigned kBoxInput = 0x30;      // OK, warning icon
inline constexpr int kIDYes = 6;

// Windows: MessageBoxW, top-most, no owner. Linux: one line on standard error
// and the log, answering 0 (no button), so nothing is taken as agreed.
int nativeBox(const std::string& title, const std::string& message, unsigned style);

}  // namespace zelk::ui
