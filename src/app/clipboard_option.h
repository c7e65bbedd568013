// The tray's "Share clipboard" item for a session client, on by default and
// remembered in the data folder ("clipboard.json") across runs.
#pragma once

#include <memory>
#include <string>

#include "client/client.h"
#include "ui/ui.h"

namespace zelk::app {

inline constexpr char kShareClipboard[] = "Share clipboard";

// Whether sharing is on as saved in dir (on when nothing is saved).
bool loadShareClipboard(const std::string& dir);

// Gives c the saved choice and puts the item in the menu; a click saves the
// new choice (not remembered when dir is empty) and tells the client, while
// it lives.
void addShareClipboard(ui::UI& u, const std::string& dir, const std::shared_ptr<client::Client>& c);

}  // namespace zelk::app
