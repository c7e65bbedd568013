// The dialog runner and the dialogs. Each dialog is a window script run as a
// child process; texts go in ZELK_ environment variables (or on its standard
// input when too long for one), the answer comes back as the exit code and
// one UTF-8 text on standard output. When a window cannot be shown at all,
// each dialog falls back as its comment says.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"
#include "proto/messages.h"
#include "ui/ui.h"
#include "ui/window_script.h"

namespace zelk::ui {

struct DialogResult {
  std::string output;
  bool ok = false;      // the script ended with exit code 0
  bool failed = false;  // the dialog could not be used at all (never with ok)
};

// Texts longer than this (in bytes) reach the script on its standard input
// instead of ZELK_MSG: Windows caps a variable at 32,767 UTF-16 units.
inline constexpr size_t kMaxEnvText = 30000;

// Runs one window script to its end; the child is killed when ctx ends.
DialogResult psEnv(const base::Context& ctx, const WindowScript& script, const std::string& title,
                   const std::string& message, const EnvVars& extra);
DialogResult ps(const base::Context& ctx, const WindowScript& script, const std::string& title,
                const std::string& message);

// Yes/No question, No the default. Fallback: the native box.
bool dlgConfirm(const base::Context& ctx, const std::string& title, const std::string& message);
// Fallback: the native box.
void dlgInfo(const std::string& title, const std::string& message);

struct PromptResult {
  std::string text;
  bool ok = false;
};
// One line of input under a message. Fallbacks: the native prompt, then a box
// telling where the log is; not ok.
PromptResult dlgPrompt(const std::string& title, const std::string& message);

// The summary window; returns when it is closed. Fallback: the text in a box.
void dlgSummary(const std::string& title, const std::string& text, const std::string& file_name);

// A balloon notice on a thread of its own; returns at once.
void dlgNotify(const std::string& title, const std::string& message);

struct IntakeResult {
  proto::Intake intake;
  bool wantsCode = false;
  bool ok = false;
};
// The help-request form. Fallbacks: the native form, then wants a code.
IntakeResult dlgIntake(const std::string& intro, const proto::Intake& prefill);

// Fallbacks: the terms in a native window that scrolls, then in a Yes/No box.
bool dlgTerms(const std::string& text);

// The sign-in window. Failure or cancel: three empty texts.
LoginResult dlgLogin(const std::string& email, const std::string& intro, const std::string& error_text);

// Opens a web page in the user's browser; does not wait for it.
base::Error openURL(const std::string& url);
// Opens a text file in the desktop's text viewer (Notepad on Windows); does not
// wait for it. The path is one argument of the viewer, never shell text.
base::Error openFile(const std::string& path);
platform::ProcessSpec openFileLaunch(const std::string& path);

}  // namespace zelk::ui
