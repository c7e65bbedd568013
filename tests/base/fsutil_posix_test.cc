// Owner-only modes and the errno texts of the POSIX file functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A data folder given on the command line that others can read is made private; one of
// another user is refused.
TEST_F(FsUtilPosix, PrivateDirTightensAnExistingFolder) {
  ASSERT_FALSE(MkdirAll(dir_));
  fs::path d = dir_ / "shared";
  ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  ASSERT_FALSE(MakePrivateDir(d));
  EXPECT_EQ(Mode(d), 0700);
  ASSERT_FALSE(MakePrivateDir(dir_ / "new" / "deeper"));
  EXPECT_EQ(Mode(dir_ / "new" / "deeper"), 0700);
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  fs::path theirs = dir_ / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  Error err = MakePrivateDir(theirs);
  EXPECT_EQ(err.Text(), "the folder " + theirs.string() + " belongs to another user");
  EXPECT_EQ(Mode(theirs), 0755);
}

TEST_F(FsUtilPosix, MissingFileTextIsTheSystemError) {
  auto r = ReadFile(dir_ / "none");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err().Text(), "open " + (dir_ / "none").string() + ": no such file or directory");
}

}  // namespace
}  // namespace zelk::base
