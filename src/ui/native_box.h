// The native message box that dialogs fall back on when their window script
// cannot run. Styles are MessageBoxW's bits; the answer is its button number.
#pragma once

#include <string>

namespace zelk::ui {

inline constexpr unsigned kBoxQuestion = 0x134;  // Yes/No, warning icon, No the default
inline constexpr unsigned kBoxTerms = 0x144;     // Yes/No, information icon, No the default
inline constexpr unsigned kBoxInfo = 0x40;       // OK, information icon
inline constexpr unsigned kBoxInput = 0x30;      // OK, warning icon
inline constexpr int kIDOK = 1;
inline constexpr int kIDYes = 6;
inline constexpr int kIDNo = 7;

// Windows: MessageBoxW, top-most, no owner. Linux: a GTK message box with the
// same buttons; when not even GTK can show one, a line on standard error and
// the log, answering 0 (no button), so nothing is taken as agreed.
int nativeBox(const std::string& title, const std::string& message, unsigned style);

#ifndef _WIN32
// Said in the Linux box when the windows' interpreter is missing.
inline constexpr char kNeedTk[] =
    "Remote Support shows its windows with Tk, which is not installed on this computer (package \"tk\"). "
    "Until it is, Remote Support asks in simple boxes like this one.";

// The Linux box's text: the message, and kNeedTk when wish cannot be found.
std::string nativeBoxText(const std::string& message);
#endif

}  // namespace zelk::ui
