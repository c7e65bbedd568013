#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "files/upload.h"
#include "testdir.h"

namespace zelk::files {
namespace {

const char kEmptySHA[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(StartUpload, RefusedRequestsCreateNothing) {
  TestDir d;
  std::string existing = d.Write("existing.txt", "keep");
  std::filesystem::create_directory(d / "sub");
  struct Case {
    std::string dest;
    int64_t size;
    bool overwrite;
    std::string want;
  } cases[] = {
      {"relative.txt", 1, false, "path must be absolute"},
      {d / "new.txt", -1, false, "invalid size"},
      {d / "missing/new.txt", 1, false, "destination directory does not exist"},
      {existing + "/new.txt", 1, false, "destination directory does not exist"},
      {d / "sub", 1, true, "destination is a directory"},
      {existing, 1, false, "file exists (set overwrite to replace it)"},
  };
  for (const auto& c : cases) {
    auto up = StartUpload(c.dest, c.size, c.overwrite);
    ASSERT_FALSE(up.ok()) << c.dest;
    EXPECT_EQ(up.err().Text(), c.want) << c.dest;
  }
  EXPECT_EQ(d.Names(), (std::vector<std::string>{"existing.txt", "sub"}));
  EXPECT_EQ(ReadAll(existing), "keep");
}

TEST(Upload, ChunksInOrderThenFinish) {
  TestDir d;
  auto up = StartUpload(d.path() + "//sub/../out.bin", 5, false);
  ASSERT_TRUE(up.ok()) << up.err().Text();
  Upload& u = **up;
  EXPECT_EQ(u.Dest, d / "out.bin");
  EXPECT_EQ(u.Size, 5);
  std::string tmp_name = std::filesystem::path(u.TempPath()).filename().string();
  EXPECT_TRUE(std::regex_match(tmp_name, std::regex(R"(\.zelk-upload-\d+)"))) << tmp_name;
  ASSERT_FALSE(u.Write(0, "hel"));
  EXPECT_FALSE(u.Complete());
  ASSERT_FALSE(u.Write(1, "lo"));
  EXPECT_TRUE(u.Complete());
  auto sha = u.Finish();
  ASSERT_TRUE(sha.ok()) << sha.err().Text();
  EXPECT_EQ(*sha, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");  // sha256("hello")
  EXPECT_EQ(ReadAll(d / "out.bin"), "hello");
  EXPECT_EQ(d.Names(), std::vector<std::string>{"out.bin"});
}

TEST(Upload, EmptyFileFinishesAtOnce) {
  TestDir d;
  auto up = StartUpload(d / "empty", 0, false);
  ASSERT_TRUE(up.ok());
  EXPECT_TRUE((*up)->Complete());
  auto sha = (*up)->Finish();
  ASSERT_TRUE(sha.ok());
  EXPECT_EQ(*sha, kEmptySHA);
  EXPECT_TRUE(std::filesystem::is_regular_file(d / "empty"));
  EXPECT_EQ(std::filesystem::file_size(d / "empty"), 0u);
}

TEST(Upload, BadChunksRemoveTheTemporaryFile) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> chunks;
    std::string want;
  } cases[] = {
      {{{1, "x"}}, "out-of-order chunk 1 (want 0)"},
      {{{0, "ab"}, {0, "ab"}}, "out-of-order chunk 0 (want 1)"},
      {{{0, "ab"}, {2, "ab"}}, "out-of-order chunk 2 (want 1)"},
      {{{0, "abcd"}, {1, "x"}}, "received more data than announced"},
      {{{0, "abcdefgh"}}, "received more data than announced"},
  };
  for (const auto& c : cases) {
    TestDir d;
    std::string dest = d.Write("dest", "original");
    auto up = StartUpload(dest, 4, true);
    ASSERT_TRUE(up.ok());
    base::Error err;
    for (const auto& [index, data] : c.chunks) {
      if ((err = (*up)->Write(index, data))) break;
    }
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(d.Names(), std::vector<std::string>{"dest"}) << c.want;
    EXPECT_EQ(ReadAll(dest), "original");
    (*up)->Abort();  // as the session does; harmless after the failure
  }
}

TEST(Upload, OverwriteReplacesInOneStepAndKeepsMode) {
  TestDir d;
  std::string dest = d.Write("script.sh", "old");
  ::chmod(dest.c_str(), 0750);
  auto up = StartUpload(dest, 3, true);
  ASSERT_TRUE(up.ok());
  ASSERT_FALSE((*up)->Write(0, "new"));
  ASSERT_TRUE((*up)->Finish().ok());
  EXPECT_EQ(ReadAll(dest), "new");
  struct stat st;
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(d.Names(), std::vector<std::string>{"script.sh"});
}

// A file that appears at the destination while the upload runs is never
// replaced without overwrite.
TEST(Upload, FinishNeverReplacesWithoutOverwrite) {
  TestDir d;
  auto up = StartUpload(d / "late", 3, false);
  ASSERT_TRUE(up.ok());
  ASSERT_FALSE((*up)->Write(0, "new"));
  d.Write("late", "someone else's");
  auto sha = (*up)->Finish();
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(sha.err().Text(), "file exists (set overwrite to replace it)");
  EXPECT_EQ(ReadAll(d / "late"), "someone else's");
  EXPECT_EQ(d.Names(), std::vector<std::string>{"late"});
}

TEST(Upload, FailedMoveKeepsDestinationAndRemovesTemp) {
  TestDir d;
  std::filesystem::create_directory(d / "target");
  auto up = StartUpload(d / "target/../x", 1, true);
  ASSERT_TRUE(up.ok());
  ASSERT_FALSE((*up)->Write(0, "z"));
  std::filesystem::create_directory(d / "x");  // now a folder stands in the way
  std::ofstream(d / "x/inside") << "kept";
  auto sha = (*up)->Finish();
  ASSERT_FALSE(sha.ok());
  EXPECT_EQ(ReadAll(d / "x/inside"), "kept");
  EXPECT_EQ(d.Names(), (std::vector<std::string>{"target", "x"}));
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  std::mt19937 rng(7);
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// The digest as sha256sum sees the file.
std::string Sha256Sum(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char hex[65] = {};
  if (p == nullptr || std::fread(hex, 1, 64, p) != 64) hex[0] = '\0';
  if (p != nullptr) ::pclose(p);
  return hex;
}

// Many more chunks than the writer queues, chunk sizes that do not divide the
// file, and enough bytes for several hand-overs to the system's write-back:
// the file holds every byte in order and the digest is the file's.
TEST(Upload, LargeFileArrivesWholeAndInOrder) {
  TestDir d;
  const std::string data = RandomBytes((20 << 20) + 12345);
  auto up = StartUpload(d / "big.bin", static_cast<int64_t>(data.size()), false);
  ASSERT_TRUE(up.ok());
  uint32_t index = 0;
  for (size_t off = 0; off < data.size(); off += 65536 - 7) {
    ASSERT_FALSE((*up)->Write(index++, std::string_view(data).substr(off, 65536 - 7)));
  }
  ASSERT_TRUE((*up)->Complete());
  auto sha = (*up)->Finish();
  ASSERT_TRUE(sha.ok()) << sha.err().Text();
  EXPECT_TRUE(ReadAll(d / "big.bin") == data);
  EXPECT_EQ(*sha, Sha256Sum(d / "big.bin"));
  EXPECT_EQ(d.Names(), std::vector<std::string>{"big.bin"});
}

// The disk refuses part of the file (here a file size limit): the failure
// comes back with the write's own text, from a later chunk or from Finish, and
// neither the temporary file nor a changed destination is left.
TEST(Upload, DiskWriteFailureEndsTheUpload) {
  TestDir d;
  std::string dest = d.Write("dest", "original");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = old;
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

  const std::string data = RandomBytes(4 << 20);
  auto up = StartUpload(dest, static_cast<int64_t>(data.size()), true);
  ASSERT_TRUE(up.ok());
  base::Error err;
  uint32_t index = 0;
  for (size_t off = 0; off < data.size() && !err; off += 65536) {
    err = (*up)->Write(index++, std::string_view(data).substr(off, 65536));
  }
  if (!err) {
    auto sha = (*up)->Finish();
    ASSERT_FALSE(sha.ok());
    err = sha.err();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_NE(err.Text().find("write "), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("too large"), std::string::npos) << err.Text();
  EXPECT_EQ(ReadAll(dest), "original");
  EXPECT_EQ(d.Names(), std::vector<std::string>{"dest"});
}

TEST(Upload, DroppedUnfinishedUploadLeavesNothing) {
  TestDir d;
  {
    auto up = StartUpload(d / "never", 10, false);
    ASSERT_TRUE(up.ok());
    ASSERT_FALSE((*up)->Write(0, "part"));
  }
  EXPECT_TRUE(d.Names().empty());
}

// An upload the server stops feeding holds its file, but no thread.
TEST(Upload, IdleUploadsHoldNoThread) {
  TestDir d;
  size_t before = *ThreadCount();
  std::vector<std::unique_ptr<Upload>> ups;
  for (int i = 0; i < 16; i++) {
    auto up = StartUpload(d / ("f" + std::to_string(i)), 100, false);
    ASSERT_TRUE(up.ok()) << up.err().Text();
    ASSERT_FALSE((*up)->Write(0, "0123456789"));
    ups.push_back(std::move(*up));
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*ThreadCount() > before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(*ThreadCount(), before);
  // Data flowing again starts a writer again, and nothing written is lost.
  ASSERT_FALSE(ups[3]->Write(1, std::string(90, 'x')));
  auto sha = ups[3]->Finish();
  ASSERT_TRUE(sha.ok()) << sha.err().Text();
  EXPECT_EQ(ReadAll(d / "f3"), "0123456789" + std::string(90, 'x'));
}

}  // namespace
}  // namespace zelk::files
