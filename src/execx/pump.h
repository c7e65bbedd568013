// The output pump: turns a child's byte stream into UTF-8 pieces without
// splitting a character across two pieces.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zelk::execx {

inline constexpr size_t kReadSize = 16384;

// Where a buffer is cut: the prefix up to the cut is passed on now, the rest
// (at most 4 bytes) is carried over to the next read.
size_t CutPoint(std::string_view buf);

// Feeds one stream's reads in order; emit receives each piece as valid UTF-8.
class OutputPump {
 public:
  explicit OutputPump(std::function<void(std::string_view)> emit) : emit_(std::move(emit)) {
    buf_.reserve(kReadSize + 4);
  }

  // The bytes of one read.
  void Feed(std::string_view bytes);
  // The end of the stream: bytes still carried over go out as a last piece,
  // each run of unreadable bytes as one U+FFFD.
  void Finish();

 private:
  std::function<void(std::string_view)> emit_;
  std::string buf_;  // the carry-over, then the current read
};

// Reads r to its end (or first error) in reads of kReadSize bytes.
void Pump(platform::PipeReader& r, const std::function<void(std::string_view)>& emit);

}  // namespace zelk::execx
