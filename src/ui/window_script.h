// The window scripts built into the agent (PowerShell on Windows, Tcl/Tk on
// Linux), and how one is started as a child process. Scripts are never
// written to disk: both interpreters read them from a pipe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace zelk::ui {

struct WindowScript {
  std::string_view kind;  // "terms", "chat", ... (Linux: the window class zelk-<kind>)
  std::string_view text;
};

// Generated at build time from src/ui/scripts/windows/*.ps1 or src/ui/scripts/linux/*.tcl.
namespace scripts {
extern const WindowScript kChat;
extern const WindowScript kConfirm;
extern const WindowScript kInfo;
extern const WindowScript kIntake;
extern const WindowScript kLogin;
extern const WindowScript kNotify;
extern const WindowScript kPrompt;
extern const WindowScript kSummary;
extern const WindowScript kTerms;
}  // namespace scripts

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Starts the script's interpreter with env added to the agent's environment
// (each value as scriptText makes it) and the given standard streams; no
// console window.
base::Result<std::unique_ptr<platform::Process>> startWindowScript(const WindowScript& script, const EnvVars& env,
                                                                   platform::Stdio in, platform::Stdio out,
                                                                   platform::Stdio err);

}  // namespace zelk::ui
