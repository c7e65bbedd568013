// Owner-only modes and the errno texts of the POSIX file functions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fsutil.h"
#include "base/temp_dir.h"

namespace zelk::base {
namespace {

namespace fs = std::filesystem;

using FsUtilPosix = TempDir;

int Mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST_F(FsUtilPosix, FoldersAndFilesAreOwnerOnly) {
  ASSERT_FALSE(MkdirAll(dir_ / "a" / "b"));
  EXPECT_EQ(Mode(dir_ / "a"), 0700);
  EXPECT_EQ(Mode(dir_ / "a" / "b"), 0700);
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "first"));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "second"));
  EXPECT_EQ(Mode(dir_ / "k"), 0600);
  ASSERT_FALSE(CreateFileExclusive(dir_ / "e", "one"));
  EXPECT_EQ(Mode(dir_ / "e"), 0600);
}

TEST_F(FsUtilPosix, MissingFileTextIsTheSystemError) {
  auto r = ReadFile(dir_ / "none");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Text(), "open " + (dir_ / "none").string() + ": no such file or directory");
}

}  // namespace
}  // namespace zelk::base
