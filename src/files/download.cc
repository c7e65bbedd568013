#include "files/download.h"

#include <vector>

#include "files/path.h"
#include "files/sha256.h"

namespace zelk::files {

base::Result<Download> OpenForDownload(std::string_view path) {
  // A device or pipe (\\.\pipe\x) is refused before anything is opened: opening one
  // may block, or talk to whatever serves it.
  if (native::IsDevicePath(path)) return base::NewError("not a regular file");
  if (!native::IsAbs(path)) return base::NewError("path must be absolute");
  std::string clean = native::Clean(path);
  if (auto kind = StatKind(clean); kind.ok() && (*kind == Kind::kDir || *kind == Kind::kOther)) {
    return base::NewError("not a regular file");
  }
  auto file = File::OpenRead(clean);
  if (!file.ok()) return base::NewError(friendly(file.err()));
  auto info = (*file)->Stat();
  if (!info.ok()) return info.err();
  if (!info->regular) return base::NewError("not a regular file");
  return Download{std::move(*file), info->size};
}

base::Result<std::string> Chunks(File& r, int64_t size, const ChunkFunc& chunk) {
  Sha256 h;
  std::vector<char> buf(kChunkSize);
  int64_t sent = 0;
  for (uint32_t index = 0; sent < size; index++) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunkSize), size - sent));
    // Fill the chunk whole; only the end of the file (or a failure) stops short.
    size_t got = 0;
    bool ended = false;
    while (got < want) {
      auto n = r.Read(buf.data() + got, want - got);
      if (!n.ok() || *n == 0) {
        ended = true;
        break;
      }
      got += *n;
    }
    if (got > 0) {
      std::string_view data(buf.data(), got);
      h.Update(data);
      if (base::Error err = chunk(index, data)) return err;
      sent += static_cast<int64_t>(got);
    }
    if (ended) return base::NewError("file shrank while reading");
  }
  return h.HexDigest();
}

}  // namespace zelk::files
