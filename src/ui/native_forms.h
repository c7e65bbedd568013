// Native windows that stand in for the window scripts a session cannot do
// without, when the scripts cannot run (PowerShell locked down to its
// constrained language refuses Windows Forms): the code prompt, the
// help-request form and the terms. Each is laid out as its script is and
// answers exactly as its script answers (output text and exit status), so the
// dialogs read both the same way. failed when not even these can be shown
// (Linux: always; its box fallbacks stay as they are).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "proto/messages.h"
#include "ui/dialogs.h"

namespace zelk::ui {

DialogResult nativePrompt(const std::string& title, const std::string& message);
DialogResult nativeIntake(const std::string& title, const std::string& intro, const proto::Intake& prefill,
                          const std::vector<std::string_view>& types);
DialogResult nativeTerms(const std::string& text);

// The help-request form's answer as its script writes it: the compact JSON
// object of the trimmed fields (in the script's order) and the chosen type.
std::string intakeAnswer(const proto::Intake& in);

}  // namespace zelk::ui
