#include "files/download.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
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

namespace {

// The reading thread and the chunks it has read ahead. It fills the slots in
// turn and waits while all of them hold chunks not yet sent; the sender takes
// them in the same order and frees each once its send has returned.
class ReadAhead {
 public:
  // A few chunks ahead keep the disk and the hash busy through the socket's
  // uneven writes; memory stays at a few hundred KiB per download.
  static constexpr size_t kSlots = 4;

  ReadAhead(const ReadFunc& read, int64_t size) : read_(read), size_(size) {
    for (auto& s : slots_) s.data.resize(kChunkSize);
    thread_ = std::thread([this] { run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk's bytes, empty when every chunk has been taken. Valid until Sent.
  std::string_view Next() {
    std::unique_lock lk(mu_);
    if (read_ahead_ == taken_ && !finished_) {
      senderWaits_ = true;
      cv_.wait(lk, [&] { return read_ahead_ > taken_ || finished_; });
      senderWaits_ = false;
    }
    if (read_ahead_ == taken_) return {};
    const Slot& s = slots_[taken_ % kSlots];
    return std::string_view(s.data.data(), s.n);
  }
  // The chunk from Next has been sent: its slot may be filled again. A waiting reader
  // is woken once half the slots are free, so that it reads a few chunks for each
  // wake-up (a wake-up costs more than the read of a chunk).
  void Sent() {
    bool wake;
    {
      std::lock_guard lk(mu_);
      taken_++;
      wake = readerWaits_ && read_ahead_ - taken_ <= kSlots / 2;
    }
    if (wake) cv_.notify_all();
  }
  // After Next came back empty (the reading is over): whether the file ended
  // before size bytes, and the digest of every byte read, all of which were
  // passed on.
  bool Short() {
    std::lock_guard lk(mu_);
    return short_;
  }
  std::string Digest() {
    std::lock_guard lk(mu_);  // the thread's last update came before it said finished_
    return h_.HexDigest();
  }

 private:
  struct Slot {
    std::vector<char> data;
    size_t n = 0;
  };

  void run() {
    int64_t read = 0;
    bool ended = false;
    while (read < size_ && !ended) {
      Slot* s;
      {
        std::unique_lock lk(mu_);
        if (!stop_ && read_ahead_ - taken_ == kSlots) {
          readerWaits_ = true;
          cv_.wait(lk, [&] { return stop_ || read_ahead_ - taken_ <= kSlots / 2; });
          readerWaits_ = false;
        }
        if (stop_) break;
        s = &slots_[read_ahead_ % kSlots];
      }
      // Fill the chunk whole; only the end of the file (or a failure) stops short.
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunkSize), size_ - read));
      size_t got = 0;
      while (got < want) {
        auto n = read_(s->data.data() + got, want - got);
        if (!n.ok() || *n == 0) {
          ended = true;
          break;
        }
        got += *n;
      }
      h_.Update(std::string_view(s->data.data(), got));
      read += static_cast<int64_t>(got);
      s->n = got;
      bool wake;
      {
        std::lock_guard lk(mu_);
        if (got > 0) read_ahead_++;
        wake = senderWaits_;
      }
      if (wake) cv_.notify_all();
    }
    {
      std::lock_guard lk(mu_);
      short_ = ended;
      finished_ = true;
    }
    cv_.notify_all();
  }

  const ReadFunc& read_;
  const int64_t size_;
  Sha256 h_;  // the reading thread's until it ends
  std::array<Slot, kSlots> slots_;

  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t read_ahead_ = 0;  // chunks read
  uint64_t taken_ = 0;       // chunks sent
  bool finished_ = false;
  bool short_ = false;
  bool stop_ = false;
  bool readerWaits_ = false;  // each side wakes the other only when it waits
  bool senderWaits_ = false;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace

base::Result<std::string> Chunks(const ReadFunc& read, int64_t size, const ChunkFunc& chunk) {
  ReadAhead ahead(read, size);
  for (uint32_t index = 0;; index++) {
    std::string_view data = ahead.Next();
    if (data.empty()) break;
    if (base::Error err = chunk(index, data)) return err;  // the reader is stopped and joined on the way out
    ahead.Sent();
  }
  if (ahead.Short()) return base::NewError("file shrank while reading");
  return ahead.Digest();
}

base::Result<std::string> Chunks(File& r, int64_t size, const ChunkFunc& chunk) {
  return Chunks([&r](char* buf, size_t n) { return r.Read(buf, n); }, size, chunk);
}

}  // namespace zelk::files
