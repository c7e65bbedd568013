// Fixed texts of the dialogs and the small text rules they share.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zelk::proto {
struct SessionRequest;
}

namespace zelk::ui {

inline constexpr char kRemoteSupport[] = "Remote Support";
inline constexpr char kChatTitle[] = "Remote Support: chat";
inline constexpr char kShowActivity[] = "Show activity\u2026";
inline constexpr char kNoActivity[] = "No technician activity has been recorded on this computer yet.";
inline constexpr char kNotConnected[] = "not connected to the technician";
inline constexpr char kMessageNotSent[] = "Message not sent: ";
inline constexpr char kTermsTitle[] = "Remote Support: terms of service";
inline constexpr char kTermsQuestion[] = "\n\nDo you agree?";
inline constexpr char kIntakeTitle[] = "Remote Support: request support";
inline constexpr char kLoginTitle[] = "Remote Support: sign in";
inline constexpr char kLoginIntro[] =
    "Sign in with the account you created on our website before downloading this program.";
inline constexpr char kConsentTitle[] = "Remote Support: connection request";
inline constexpr char kCodePrompt[] = "Enter the 6-digit code your technician gave you:";
inline constexpr char kCodeRetry[] =
    "That is not a 6-digit code. Please enter the 6-digit code your technician gave you:";
inline constexpr char kInputUnavailable[] =
    "Remote Support could not open its input window on this computer. Please tell your technician. (Details are in "
    "%APPDATA%\\zelk\\agent.log)";

inline constexpr std::array<std::string_view, 8> HelpTypes = {
    "Free diagnostics", "Repair or problem", "Virus or pop-ups", "Printer",
    "Email",            "Slow computer",     "New setup",        "Other"};

// The organisation as texts name it: org, or "your support provider" when empty.
std::string orgOrProvider(const std::string& org);

// The help-request form's introduction.
std::string IntakeIntro(const std::string& org);

// The consent question for a technician's connection request.
std::string ConsentText(const proto::SessionRequest& r);

// A typed code without its spaces and dashes, when it is six ASCII digits.
struct CodeCheck {
  std::string code;
  bool valid = false;
};
CodeCheck ValidCode(std::string_view text);

// text without white space at either end.
std::string trimSpace(std::string_view text);

// text as it may reach a window script: without NUL and the other C0 control
// characters but tab, LF and CR. A NUL would end a variable early, and on
// Windows split the environment block, so that a text could add variables of
// its own to the interpreter's environment.
std::string scriptText(std::string_view text);

}  // namespace zelk::ui
