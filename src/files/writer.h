// Writes a file's bytes in order on a thread of its own and hashes them on the
// way, so that whoever produces the bytes (the socket's read thread, for an
// upload) goes on reading while the disk works. The thread runs only while bytes
// are queued: an upload the server stops feeding holds none. Bytes already
// written are handed to the system's write-back as they go, so the final sync
// finds little left to do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "files/file.h"
#include "files/sha256.h"

namespace zelk::files {

class Writer {
 public:
  // Chunks queued at most: memory stays bounded when the disk is slower than the network.
  static constexpr size_t kQueued = 16;

  explicit Writer(File& f) : f_(f) {}
  // Stops as Abort does. The file stays open: it belongs to the caller.
  ~Writer() { Abort(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues a copy of data, waiting while the queue is full. Gives the failure
  // of an earlier write, if one failed (nothing is queued after a failure).
  base::Error Write(std::string_view data);
  // Waits until every queued byte is written; gives the lower-case hex SHA-256
  // of all the bytes, or the first write's failure.
  base::Result<std::string> Finish();
  // Drops what is still queued and waits for a write in progress to end.
  void Abort();

 private:
  void run();
  void stop(bool drain);

  File& f_;
  Sha256 h_;             // the writing thread's alone
  int64_t written_ = 0;  // the writing thread's alone
  int64_t handedOver_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // emptied buffers, reused
  size_t busy_ = 0;                 // chunks taken from the queue, not yet written
  bool running_ = false;            // the thread is at work (it ends when the queue is empty)
  base::Error err_;
  bool draining_ = false;
  bool aborted_ = false;
};

}  // namespace zelk::files
