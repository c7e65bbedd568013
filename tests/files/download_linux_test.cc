#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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
    auto before = ThreadCount();
    std::string got;
    uint32_t next = 0;
    auto sha = Chunks(*dl->file, dl->size, [&](uint32_t index, std::string_view chunk) {
      EXPECT_EQ(index, next++);
      EXPECT_EQ(chunk.size(), std::min(kChunkSize, size - got.size())) << "size " << size << " index " << index;
      got += chunk;
      return base::Error();
    });
    ASSERT_TRUE(sha.ok()) << sha.err().Text();
    EXPECT_EQ(ThreadCountBackTo(before), before) << "size " << size;
    EXPECT_EQ(next, (size + kChunkSize - 1) / kChunkSize);
    EXPECT_TRUE(got == data) << "size " << size;
    EXPECT_EQ(*sha, Sha256Sum(path)) << "size " << size;
  }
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
