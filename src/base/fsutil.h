// Files of the data folder: written whole (a crash never leaves half a file),
// owner-only modes, and error texts that name the operation and the path.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::base {

extern const Error ErrNotExist;  // wrapped by failures caused by a missing file or folder

std::filesystem::path PathFromUTF8(std::string_view s);
std::string PathToUTF8(const std::filesystem::path& p);

Result<std::string> ReadFile(const std::filesystem::path& p);

// Writes a temporary file in the same folder, flushes it to disk and renames it
// over p; the file gets mode 0600. On failure the old content stays.
Error WriteFileAtomic(const std::filesystem::path& p, std::string_view data);

// Creates p exclusively with mode 0600; fails (wrapping ErrExist) when it exists.
extern const Error ErrExist;
Error CreateFileExclusive(const std::filesystem::path& p, std::string_view data);

// Creates p and its parents with mode 0700.
Error MkdirAll(const std::filesystem::path& p);

// A folder for secrets (keys, certificates): created like MkdirAll, and one that exists is
// made this user's alone. POSIX: another user's folder is refused, and group and others
// lose their access; Windows: the folder gets a protected access list of this user and
// the system only, which what it holds inherits (a shared folder would expose the key).
Error MakePrivateDir(const std::filesystem::path& p);

// Opens p for appending (created with mode 0600 when missing), write-only.
Result<std::FILE*> OpenAppend(const std::filesystem::path& p);

// Removes a file; a missing file is not an error.
Error RemoveFile(const std::filesystem::path& p);

}  // namespace zelk::base
