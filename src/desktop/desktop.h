// Text files on the user's Desktop (summaries and reports).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::desktop {

// The current user's Desktop folder. Windows: the known folder Desktop;
// Linux: the XDG user folder DESKTOP, else ~/Desktop.
base::Result<std::string> Dir();

// Dir, made when it is missing. Linux: as xdg-user-dirs makes it (mode 0755), and only
// inside the home, where the folder is the user's own; Windows: the known folder
// always exists.
base::Result<std::string> EnsureDir();

// text with every line end made CR LF: CR LF is kept, a lone LF gains its CR.
std::string CRLF(std::string_view text);

// Writes text (CR LF line ends, UTF-8, no byte-order mark) to the Desktop
// under the last path element of name, replacing an existing file's content.
// Answers the full path written.
base::Result<std::string> Save(const std::string& name, const std::string& text);

}  // namespace zelk::desktop
