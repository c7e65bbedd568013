// Text files on the user's Desktop (summaries and reports).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::desktop {

// The current user's Desktop folder. Windows: the known folder Desktop;
// Linux: the XDG user folder DESKTOP, else ~/Desktop.
base::Result<std::string> Dir();

// text with every line end made CR LF: CR LF is kept, a lone LF gains its CR.
std::string CRLF(std::string_view text);

// Writes text (CR LF line ends, UTF-8, no byte-order mark) to the Desktop
// under the last path element of name, replacing an existing file's content.
// Answers the full path written.
base::Result<std::string> Save(const std::string& name, const std::string& text);

}  // namespace zelk::desktop
