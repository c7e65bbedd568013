// Folder listings for the technician's file browser.
#pragma once

#include <string_view>

#include "base/context.h"
#include "proto/messages.h"

namespace zelk::files {

inline constexpr size_t kMaxEntries = 5000;

// Lists a folder: an empty path is the user's home folder; "/" is the list of
// drives on Windows and the root folder on Linux. Never fails: failures go into
// the result's error. At most kMaxEntries entries (the first ones in byte order
// of their names), folders first, then by lower-cased name. Ending ctx stops
// the listing between entries (each may take long on a network share), with the
// context's error.
proto::FileListResult List(std::string_view path, const base::Context& ctx = base::Background());

// The lower-case form used for sorting (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic capitals; other characters unchanged).
std::string LowerForSort(std::string_view name);

}  // namespace zelk::files
