// Windows file semantics the data folder relies on.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fsutil.h"
#include "base/temp_dir.h"

namespace zelk::base {
namespace {

namespace fs = std::filesystem;

using FsUtilWin = TempDir;

int RegularFiles(const fs::path& dir) {
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  return files;
}

// Another program holding the file open (a plain reader, an antivirus scan) makes the
// replace fail: the old content stays whole and no temporary is left behind.
TEST_F(FsUtilWin, ReplaceBlockedByAnOpenHandleKeepsOldContent) {
  ASSERT_FALSE(MkdirAll(dir_));
  ASSERT_FALSE(WriteFileAtomic(dir_ / "k", "old"));
  HANDLE h = CreateFileW((dir_ / "k").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Error err = WriteFileAtomic(dir_ / "k", "new");
  CloseHandle(h);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("rename " + PathToUTF8(dir_ / "k") + ": ", 0), 0u) << err.Text();
  EXPECT_EQ(*ReadFile(dir_ / "k"), "old");
  EXPECT_EQ(RegularFiles(dir_), 1);
  EXPECT_FALSE(WriteFileAtomic(dir_ / "k", "new"));  // works again once the handle is closed
  EXPECT_EQ(*ReadFile(dir_ / "k"), "new");
}

TEST_F(FsUtilWin, NameWindowsRefusesFailsCleanly) {
  ASSERT_FALSE(MkdirAll(dir_));
  Error err = WriteFileAtomic(dir_ / "a<b", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(RegularFiles(dir_), 0);
  EXPECT_TRUE(CreateFileExclusive(dir_ / "a|b", "x"));
  EXPECT_EQ(RegularFiles(dir_), 0);
}

TEST_F(FsUtilWin, MissingFileTextIsTheSystemMessage) {
  auto r = ReadFile(dir_ / "none");
  ASSERT_FALSE(r.ok());
  std::string text = r.err().Text();
  std::string prefix = "open " + PathToUTF8(dir_ / "none") + ": ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // One line of the system's own words, without the trailing line break FormatMessage adds.
  std::string message = text.substr(prefix.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(message.back(), ' ');
}

}  // namespace
}  // namespace zelk::base
