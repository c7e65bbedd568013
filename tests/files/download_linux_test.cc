#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "files/download.h"
#include "proto/frame.h"
#include "testdir.h"

namespace zelk::files {
namespace {

// sha256sum's answer, independent of our hashing.
std::string Sha256Sum(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

struct Sent {
  std::vector<std::string> frames;
  ChunkFunc Func() {
    return [this](uint32_t index, std::string_view data) {
      auto frame = proto::EncodeFrame(7, 42, index, data);
      if (!frame.ok()) return frame.err();
      frames.push_back(*frame);
      return base::Error();
    };
  }
};

// Threads of this process now.
size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

std::string Pattern(size_t n) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; i++) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

// Every chunk in order, whole but for the last, the bytes as in the file, and the
// digest as sha256sum computes it; the reading thread gone afterwards.
TEST(Download, SizesAroundTheChunk) {
  TestDir d;
  for (size_t size : {size_t{0}, size_t{1}, kChunkSize - 1, kChunkSize, kChunkSize + 1, 3 * kChunkSize,
                      size_t{5 << 20} + 123}) {
    std::string data = Pattern(size);
    std::string path = d.Write("f" + std::to_string(size), data);
    auto dl = OpenForDownload(path);
    ASSERT_TRUE(dl.ok()) << dl.err().Text();
    ASSERT_EQ(dl->size, static_cast<int64_t>(size));
    size_t before = Threads();
    std::string got;
    uint32_t next = 0;
    auto sha = Chunks(*dl->file, dl->size, [&](uint32_t index, std::string_view chunk) {
      EXPECT_EQ(index, next++);
      EXPECT_EQ(chunk.size(), std::min(kChunkSize, size - got.size())) << "size " << size << " index " << index;
      got += chunk;
      return base::Error();
    });
    ASSERT_TRUE(sha.ok()) << sha.err().Text();
    EXPECT_EQ(Threads(), before) << "size " << size;
    EXPECT_EQ(next, (size + kChunkSize - 1) / kChunkSize);
    EXPECT_TRUE(got == data) << "size " << size;
    EXPECT_EQ(*sha, Sha256Sum(path)) << "size " << size;
  }
}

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
    size_t before = Threads();
    auto sha = Chunks(src.Func(), static_cast<int64_t>(src.data.size()), [&](uint32_t, std::string_view chunk) {
      got += chunk;
      return base::Error();
    });
    ASSERT_FALSE(sha.ok());
    EXPECT_EQ(sha.err().Text(), "file shrank while reading");
    EXPECT_EQ(got, src.data.substr(0, failAt)) << "what was read before the failure is sent";
    EXPECT_EQ(Threads(), before);
  }
}

// A failed send (a cancelled transfer, a closed connection) ends the transfer at
// once: the reading thread, whether waiting for room or in a read, is stopped
// and joined before Chunks returns.
TEST(Download, FailedSendStopsTheReader) {
  FakeSource src{Pattern(64 * kChunkSize)};
  size_t before = Threads();
  size_t during = 0;
  int calls = 0;
  auto sha = Chunks(src.Func(), static_cast<int64_t>(src.data.size()), [&](uint32_t index, std::string_view) {
    calls++;
    during = Threads();
    if (index == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader fills every slot meanwhile
      return base::NewError("context canceled");
    }
    return base::Error();
  });
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(sha.err().Text(), "context canceled");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(during, before + 1);
  EXPECT_EQ(Threads(), before);
  EXPECT_LT(src.pos, src.data.size()) << "the reader stays a few chunks ahead, no more";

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
  EXPECT_EQ(Threads(), before);
}

TEST(Download, TwoFramesFor65537Bytes) {
  TestDir d;
  std::string data(65537, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + 7);
  std::string path = d.Write("f.bin", data);
  auto dl = OpenForDownload(path);
  ASSERT_TRUE(dl.ok()) << dl.err().Text();
  EXPECT_EQ(dl->size, 65537);
  Sent sent;
  auto sha = Chunks(*dl->file, dl->size, sent.Func());
  ASSERT_TRUE(sha.ok());
  EXPECT_EQ(*sha, Sha256Sum(path));
  ASSERT_EQ(sent.frames.size(), 2u);
  EXPECT_EQ(sent.frames[0].size(), 16u + 65536);
  EXPECT_EQ(sent.frames[1].size(), 16u + 1);
  auto second = proto::DecodeFrame(sent.frames[1]);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->Index, 1u);
  EXPECT_EQ(second->TransferID, 42u);
  EXPECT_EQ(second->Data, data.substr(65536));
}

TEST(Download, EmptyFile) {
  TestDir d;
  auto dl = OpenForDownload(d.Write("empty", ""));
  ASSERT_TRUE(dl.ok());
  EXPECT_EQ(dl->size, 0);
  Sent sent;
  auto sha = Chunks(*dl->file, dl->size, sent.Func());
  ASSERT_TRUE(sha.ok());
  EXPECT_EQ(*sha, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(sent.frames.empty());
}

TEST(Download, Refused) {
  TestDir d;
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, want;
  } cases[] = {
      {"rel/file", "path must be absolute"},
      {d / "missing", "no such file or directory"},
      {d.path(), "not a regular file"},
      {d / "fifo", "not a regular file"},  // and no wait for a writer
  };
  for (const auto& c : cases) {
    auto dl = OpenForDownload(c.path);
    ASSERT_FALSE(dl.ok()) << c.path;
    EXPECT_EQ(dl.err().Text(), c.want);
  }
}

TEST(Download, FileShrankWhileReading) {
  TestDir d;
  std::string path = d.Write("f", std::string(200000, 'x'));
  auto dl = OpenForDownload(path);
  ASSERT_TRUE(dl.ok());
  ASSERT_EQ(::truncate(path.c_str(), 70000), 0);
  Sent sent;
  auto sha = Chunks(*dl->file, dl->size, sent.Func());
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(sha.err().Text(), "file shrank while reading");
  ASSERT_EQ(sent.frames.size(), 2u);  // what was there was sent
  EXPECT_EQ(sent.frames[1].size(), 16u + 70000 - 65536);
}

TEST(Download, BytesBeyondTheSizeAreNotSent) {
  TestDir d;
  std::string path = d.Write("grows", "abc");
  auto dl = OpenForDownload(path);
  ASSERT_TRUE(dl.ok());
  std::ofstream(path, std::ios::app) << "defgh";
  Sent sent;
  ASSERT_TRUE(Chunks(*dl->file, dl->size, sent.Func()).ok());
  ASSERT_EQ(sent.frames.size(), 1u);
  EXPECT_EQ(sent.frames[0].substr(16), "abc");
}

TEST(Download, SendFailureEndsTransfer) {
  TestDir d;
  auto dl = OpenForDownload(d.Write("f", std::string(150000, 'y')));
  ASSERT_TRUE(dl.ok());
  int calls = 0;
  auto sha = Chunks(*dl->file, dl->size, [&](uint32_t, std::string_view) {
    calls++;
    return base::NewError("not connected");
  });
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(sha.err().Text(), "not connected");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zelk::files
