// Start-up helpers shared by the attended mode and the install and jump sub-commands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/log.h"

namespace zelk::ui {
class UI;
}

namespace zelk::app {

struct ServerSettings {
  std::string url;
  std::vector<std::string> pins;
};

// The built-in server settings, or the given overrides. A release build
// refuses non-empty values (message on standard error, exit status 2).
ServerSettings resolveServer(const std::string& server, const std::string& pin);

// Registers -server and -pin on fs; the returned function, called after
// parsing, resolves them with resolveServer.
std::function<ServerSettings()> serverFlags(FlagSet& fs);

// The override when set, else the data folder; on failure the error goes to
// standard error and the process exits with status 1.
std::string dataDir(const std::string& override_dir);

// Creates the folder, appends to agent.log in it (standard error when it
// cannot be opened) and makes that the process-wide logger.
base::Logger openLog(const std::string& dir);

// Shows the message in a box titled "Remote Support" and exits with status 1.
[[noreturn]] void fatal(ui::UI& u, const std::string& message);

// The development-only refusal text.
inline constexpr char kDevOnlyText[] = "-server and -pin are only available in development builds";

}  // namespace zelk::app
