// Chunks with a source in memory: read failures and failed sends, on every
// platform (the reading thread is portable code).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "files/download.h"
#include "testdir.h"

namespace zelk::files {
namespace {

// A source that serves bytes from memory, and fails once `failAt` bytes were read.
struct FakeSource {
  std::string data;
  size_t failAt = SIZE_MAX;
  size_t pos = 0;
  ReadFunc Func() {
    return [this](char* buf, size_t n) -> base::Result<size_t> {
      if (pos >= failAt) return base::NewError("read /x: input/output error");
      n = std::min({n, data.size() - pos, failAt - pos});
      std::memcpy(buf, data.data() + pos, n);
      pos += n;
      return n;
    };
  }
};

TEST(Download, ReadErrorMidway) {
  for (size_t failAt : {size_t{100000}, 2 * kChunkSize, size_t{0}}) {
    FakeSource src{Pattern(4 * kChunkSize), failAt};
    std::string got;
    auto before = ThreadCount();
    auto sha = Chunks(src.Func(), static_cast<int64_t>(src.data.size()), [&](uint32_t, std::string_view chunk) {
      got += chunk;
      return base::Error();
    });
    ASSERT_FALSE(sha.ok());
    EXPECT_EQ(sha.err().Text(), "file shrank while reading");
    EXPECT_EQ(got, src.data.substr(0, failAt)) << "what was read before the failure is sent";
    EXPECT_EQ(ThreadCountBackTo(before), before);
  }
}

// A failed send (a cancelled transfer, a closed connection) ends the transfer at
// once: the reading thread, whether waiting for room or in a read, is stopped
// and joined before Chunks returns.
TEST(Download, FailedSendStopsTheReader) {
  FakeSource src{Pattern(64 * kChunkSize)};
  auto before = ThreadCount();
  std::optional<size_t> during;
  int calls = 0;
  auto sha = Chunks(src.Func(), static_cast<int64_t>(src.data.size()), [&](uint32_t index, std::string_view) {
    calls++;
    during = ThreadCount();
    if (index == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader fills every slot meanwhile
      return base::NewError("context canceled");
    }
    return base::Error();
  });
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(sha.err().Text(), "context canceled");
  EXPECT_EQ(calls, 3);
  if (before) {
    EXPECT_EQ(during, *before + 1) << "one reading thread while sending";
  }
  EXPECT_EQ(ThreadCountBackTo(before), before);
  EXPECT_LT(src.pos, src.data.size()) << "the reader stays a few chunks ahead, no more";
  size_t at = src.pos;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(src.pos, at) << "nothing is read after Chunks returned";

  // The reader in the middle of a slow read when the send fails.
  std::atomic<bool> readReturned{false};
  std::atomic<int> reads{0};
  ReadFunc slow = [&](char* buf, size_t n) -> base::Result<size_t> {
    if (reads++ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::memset(buf, 'z', n);
    readReturned = reads > 1;
    return n;
  };
  sha = Chunks(slow, 10 * static_cast<int64_t>(kChunkSize), [&](uint32_t, std::string_view) {
    while (reads < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return base::NewError("not connected");
  });
  ASSERT_FALSE(sha.ok());
  EXPECT_TRUE(readReturned) << "returned while a read was still under way";
  EXPECT_EQ(ThreadCountBackTo(before), before);
}

}  // namespace
}  // namespace zelk::files
