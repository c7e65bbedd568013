// Sending a file: opened and measured once, then read in 64 KiB chunks from
// one buffer, each chunk handed to the caller (who frames and sends it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "files/file.h"

namespace zelk::files {

inline constexpr size_t kChunkSize = 65536;

struct Download {
  std::unique_ptr<File> file;
  int64_t size = 0;  // fixed when opened; bytes beyond it are never sent
};

// Fails with "path must be absolute", the friendly text of an open failure,
// the text of a failure to read the file's details, or "not a regular file".
base::Result<Download> OpenForDownload(std::string_view path);

// Receives chunk index (0, 1, ...) and its bytes; an error ends the transfer.
using ChunkFunc = std::function<base::Error(uint32_t index, std::string_view data)>;

// Reads size bytes of r in chunks of kChunkSize (the last one shorter) and
// gives the lower-case hex SHA-256 of the bytes passed on. A file that ends
// early fails with "file shrank while reading" after its last bytes were passed on.
base::Result<std::string> Chunks(File& r, int64_t size, const ChunkFunc& chunk);

}  // namespace zelk::files
