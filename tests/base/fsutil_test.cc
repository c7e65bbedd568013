#include "base/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace zelk::base {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-fsutil-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

int Mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST_F(TempDir, MkdirAllIsOwnerOnly) {
  ASSERT_FALSE(MkdirAll(dir_ / "a" / "b"));
  EXPECT_EQ(Mode(dir_ / "a" / "b"), 0700);
  EXPECT_FALSE(MkdirAll(dir_ / "a" / "b"));  // existing is fine
  ASSERT_FALSE(WriteFileAtomic(dir_ / "f", "x"));
  Error e = MkdirAll(dir_ / "f");
  EXPECT_TRUE(e);
}

TEST_F(TempDir, WriteWholeReplacesAndLeavesNoTemporary) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "first"));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "second"));
  EXPECT_EQ(*ReadFile(dir_ / "k"), "second");
  EXPECT_EQ(Mode(dir_ / "k"), 0600);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(TempDir, FailedWriteKeepsOldContent) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "old"));
  ASSERT_FALSE(MkdirAll(dir_ / "folder"));
  EXPECT_TRUE(WriteFileAtomic(dir_ / "folder", "x"));  // cannot rename a file over a folder
  EXPECT_EQ(*ReadFile(dir_ / "k"), "old");
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(TempDir, MissingFileWrapsErrNotExist) {
  auto r = ReadFile(dir_ / "none");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.err(), ErrNotExist));
  EXPECT_NE(r.err().Text().find("no such file or directory"), std::string::npos);
}

TEST_F(TempDir, CreateExclusiveNeverReplaces) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(CreateFileExclusive(dir_ / "k", "one"));
  Error e = CreateFileExclusive(dir_ / "k", "two");
  EXPECT_TRUE(Is(e, ErrExist));
  EXPECT_EQ(*ReadFile(dir_ / "k"), "one");
  EXPECT_EQ(Mode(dir_ / "k"), 0600);
}

}  // namespace
}  // namespace zelk::base
