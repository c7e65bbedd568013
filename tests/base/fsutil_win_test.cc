// Windows file semantics the data folder relies on.
#include <windows.h>
// after windows.h
#include <aclapi.h>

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

// A data folder is this user's and the system's alone, whatever the folder above allows:
// both have full access, passed on to what the folder holds. (Wine neither keeps the
// protected flag nor drops the entries inherited from above: that the list holds only
// these two only a real Windows shows.)
TEST_F(FsUtilWin, PrivateDirGrantsThisUserAndTheSystem) {
  fs::path d = dir_ / "shared";
  ASSERT_FALSE(MkdirAll(d));
  ASSERT_FALSE(MakePrivateDir(d));
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring path = d.wstring();
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &sd),
            DWORD(ERROR_SUCCESS));
  ASSERT_TRUE(acl);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD n = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &n));
  CloseHandle(token);
  unsigned char system[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  for (PSID want : {PSID(reinterpret_cast<TOKEN_USER*>(user)->User.Sid), PSID(system)}) {
    bool found = false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      if (!GetAce(acl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      if (!EqualSid(&ace->SidStart, want)) continue;
      found = found || ((ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
              (ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) ==
                  (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    }
    EXPECT_TRUE(found);
  }
  LocalFree(sd);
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
