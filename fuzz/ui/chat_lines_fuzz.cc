// The chat window's output as the agent reads it: arbitrary bytes, cut into
// arbitrary reads, split into lines and read as JSON objects.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/chat_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the read size, so lines cross read boundaries in every way.
  const size_t chunk = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  zelk::ui::lineSplitter lines(256);  // a small limit, so too-long lines are met often
  std::string line;
  while (!in.empty()) {
    std::string_view part = in.substr(0, chunk);
    in.remove_prefix(part.size());
    lines.Feed(part);
    while (lines.Next(&line)) {
      if (line.size() > 256 || line.find('\n') != std::string::npos) __builtin_trap();
      auto msg = zelk::ui::parseWindowLine(line);
      if (msg && msg->t == "send" && msg->body.size() > line.size() * 3) __builtin_trap();
    }
    if (lines.TooLong()) break;
  }
  return 0;
}
