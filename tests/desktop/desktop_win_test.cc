// The Desktop folder and Save against the real shell of the user (under Wine, the prefix's
// user: its Desktop is a link to the Unix home, so every file the test makes is removed again
// and none that exists is overwritten).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fsutil.h"
#include "desktop/desktop.h"
#include "save_cases.h"

namespace zelk::desktop {
namespace {

namespace fs = std::filesystem;

bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The whole file as bytes, read through the Win32 file API.
std::string readBytes(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "(cannot open)";
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(f);
  return out;
}

fs::path desktop() {
  auto dir = Dir();
  EXPECT_TRUE(dir.ok()) << dir.err().Text();
  return dir.ok() ? base::PathFromUTF8(*dir) : fs::path();
}

// Files the test makes on the Desktop: refused if they exist already, removed at the end.
class DesktopWinTest : public ::testing::Test {
 protected:
  fs::path Claim(const fs::path& dir, const std::wstring& name) {
    fs::path p = dir / name;
    EXPECT_FALSE(fs::exists(p)) << "left from elsewhere, not overwritten: " << p.string();
    if (!fs::exists(p)) made_.push_back(p);
    return p;
  }
  void TearDown() override {
    std::error_code ec;
    for (const fs::path& p : made_) fs::remove(p, ec);
  }

 private:
  std::vector<fs::path> made_;
};

TEST_F(DesktopWinTest, DirIsTheUsersDesktop) {
  fs::path dir = desktop();
  ASSERT_FALSE(dir.empty());
  DWORD attrs = GetFileAttributesW(dir.c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << dir.string();
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY) << dir.string();

  // Where the shell keeps the user's Desktop (RegGetValue expands the stored %USERPROFILE%).
  wchar_t shell[MAX_PATH];
  DWORD size = sizeof shell;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                         L"Desktop", RRF_RT_REG_SZ, nullptr, shell, &size),
            ERROR_SUCCESS);
  EXPECT_TRUE(samePath(dir.wstring(), shell)) << dir.string() << " vs " << fs::path(shell).string();

  // A Wine prefix keeps it in the user's profile, as Windows does unless the folder was moved.
  wchar_t profile[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  EXPECT_TRUE(samePath(dir.wstring(), std::wstring(profile) + L"\\Desktop")) << dir.string();
}

TEST_F(DesktopWinTest, SaveWritesCRLFWithoutBOM) {
  fs::path dir = desktop();
  ASSERT_FALSE(dir.empty());
  // A non-ASCII name too: UTF-8 in, the same name in the file system.
  const std::wstring name = L"Support summary \u00e9 zelk-test-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  fs::path want = Claim(dir, name);
  ASSERT_FALSE(HasFailure());

  auto path = Save(base::PathToUTF8(fs::path(name)), testing::kReportText);
  ASSERT_TRUE(path.ok()) << path.err().Text();
  EXPECT_EQ(base::PathFromUTF8(*path), want);
  EXPECT_EQ(readBytes(want.wstring()), testing::kReportFile);
  // Replaced, not appended.
  ASSERT_TRUE(Save(base::PathToUTF8(fs::path(name)), "x").ok());
  EXPECT_EQ(readBytes(want.wstring()), "x");
}

TEST_F(DesktopWinTest, OnlyTheLastElement) {
  fs::path dir = desktop();
  ASSERT_FALSE(dir.empty());
  for (const testing::NameCase& c : testing::kLastElementNames) Claim(dir, fs::path(c.file).wstring());
  ASSERT_FALSE(HasFailure());
  testing::ExpectOnlyTheLastElement(dir);
}

}  // namespace
}  // namespace zelk::desktop
