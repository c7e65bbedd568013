// Sending a file: opened and measured once, then read in 64 KiB chunks, each
// chunk handed to the caller (who frames and sends it). A thread of its own reads
// and hashes the next few chunks while the caller sends the current one, so the
// disk, the hash and the network work at the same time.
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
// Called on the caller's thread, one chunk after another.
using ChunkFunc = std::function<base::Error(uint32_t index, std::string_view data)>;

// Reads up to n bytes into buf; 0 at the end. Called on the reading thread.
using ReadFunc = std::function<base::Result<size_t>(char* buf, size_t n)>;

// Reads size bytes of r in chunks of kChunkSize (the last one shorter) and
// gives the lower-case hex SHA-256 of the bytes passed on. A file that ends
// early (or fails to read) fails with "file shrank while reading" after its last
// bytes were passed on. The reading thread has ended when this returns, however
// it returns (chunk's error included); r is not touched afterwards.
base::Result<std::string> Chunks(File& r, int64_t size, const ChunkFunc& chunk);
base::Result<std::string> Chunks(const ReadFunc& read, int64_t size, const ChunkFunc& chunk);

}  // namespace zelk::files
