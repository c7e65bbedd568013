#include "base/fsutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_dir.h"

namespace zelk::base {
namespace {

namespace fs = std::filesystem;

using FsUtil = TempDir;

int RegularFiles(const fs::path& dir) {
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  return files;
}

TEST_F(FsUtil, MkdirAllMakesParentsAndFailsOnAFile) {
  ASSERT_FALSE(MkdirAll(dir_ / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_FALSE(MkdirAll(dir_ / "a" / "b"));  // existing is fine
  ASSERT_FALSE(WriteFileAtomic(dir_ / "f", "x"));
  EXPECT_TRUE(MkdirAll(dir_ / "f"));
}

TEST_F(FsUtil, WriteWholeReplacesAndLeavesNoTemporary) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "first"));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "second"));
  EXPECT_EQ(*ReadFile(dir_ / "k"), "second");
  EXPECT_EQ(RegularFiles(dir_), 1);
}

TEST_F(FsUtil, FailedWriteKeepsOldContent) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "old"));
  ASSERT_FALSE(MkdirAll(dir_ / "folder"));
  EXPECT_TRUE(WriteFileAtomic(dir_ / "folder", "x"));  // cannot rename a file over a folder
  EXPECT_EQ(*ReadFile(dir_ / "k"), "old");
  EXPECT_EQ(RegularFiles(dir_), 1);
}

TEST_F(FsUtil, MissingFileWrapsErrNotExistAndNamesThePath) {
  for (const fs::path& p : {dir_ / "none", dir_ / "no-folder" / "none"}) {
    auto r = ReadFile(p);
    ASSERT_FALSE(r.ok()) << PathToUTF8(p);
    EXPECT_TRUE(Is(r.err(), ErrNotExist)) << r.err().Text();
    EXPECT_EQ(r.err().Text().rfind("open " + PathToUTF8(p) + ": ", 0), 0u) << r.err().Text();
  }
}

TEST_F(FsUtil, CreateExclusiveNeverReplaces) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(CreateFileExclusive(dir_ / "k", "one"));
  Error e = CreateFileExclusive(dir_ / "k", "two");
  EXPECT_TRUE(Is(e, ErrExist));
  EXPECT_EQ(*ReadFile(dir_ / "k"), "one");
  EXPECT_EQ(RegularFiles(dir_), 1);
}

TEST_F(FsUtil, OfConcurrentExclusiveCreatorsExactlyOneWins) {
  ASSERT_FALSE(MkdirAll(dir_));
  constexpr int kCreators = 8;
  std::vector<Error> errs(kCreators);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCreators; i++)
      threads.emplace_back([&, i] { errs[i] = CreateFileExclusive(dir_ / "k", "creator " + std::to_string(i)); });
  }
  int winner = -1;
  for (int i = 0; i < kCreators; i++) {
    if (!errs[i]) {
      EXPECT_EQ(winner, -1) << "two creators succeeded";
      winner = i;
    } else {
      EXPECT_TRUE(Is(errs[i], ErrExist)) << errs[i].Text();
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(*ReadFile(dir_ / "k"), "creator " + std::to_string(winner));
  EXPECT_EQ(RegularFiles(dir_), 1);
}

TEST_F(FsUtil, RemoveFileToleratesAMissingFile) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "x"));
  EXPECT_FALSE(RemoveFile(dir_ / "k"));
  EXPECT_FALSE(fs::exists(dir_ / "k"));
  EXPECT_FALSE(RemoveFile(dir_ / "k"));
}

TEST_F(FsUtil, NonASCIINamesRoundTrip) {
  // "zelk-ü-日本-😀": two-byte, three-byte and four-byte (a UTF-16 surrogate pair) characters.
  const std::string name = "zelk-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";
  fs::path folder = dir_ / PathFromUTF8(name);
  ASSERT_FALSE(MkdirAll(folder / "sub"));
  ASSERT_FALSE(WriteFileAtomic(folder / PathFromUTF8(name + ".json"), "{}"));
  EXPECT_EQ(*ReadFile(folder / PathFromUTF8(name + ".json")), "{}");
  EXPECT_EQ(PathToUTF8(folder.filename()), name);
  bool found = false;
  for (auto& e : fs::directory_iterator(folder)) found |= PathToUTF8(e.path().filename()) == name + ".json";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zelk::base
