#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/download.h"
#include "files/drives_win.h"
#include "files/list.h"
#include "files/upload.h"
#include "base/wide.h"

namespace zelk::files {
namespace {

// Removes a folder and everything in it through the prefixed form, which the
// standard library's remove_all cannot do for paths this long.
void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(p);
      } else {
        DeleteFileW(p.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// The drive list from the letters and types the system reports: a network drive is never
// looked at (a disconnected one blocks for tens of seconds), another only listed when its root
// answers, a letter without a root folder left out.
TEST(ListWin, DriveRootsFromLettersAndTypes) {
  std::map<wchar_t, UINT> types = {{L'A', DRIVE_REMOVABLE}, {L'C', DRIVE_FIXED}, {L'D', DRIVE_CDROM},
                                   {L'M', DRIVE_REMOTE},    {L'N', DRIVE_REMOTE}, {L'Q', DRIVE_NO_ROOT_DIR},
                                   {L'R', DRIVE_UNKNOWN},   {L'Z', DRIVE_FIXED}};
  std::set<wchar_t> answering = {L'C', L'R', L'Z', L'M'};
  std::string probed;
  DWORD mask = 0;
  for (const auto& kv : types) mask |= 1u << (kv.first - L'A');
  mask &= ~(1u << (L'Z' - L'A'));  // a type without its letter in the mask is not asked for
  auto roots = driveRoots(
      mask,
      [&](const wchar_t* root) {
        EXPECT_EQ(std::wstring(root + 1), L":\\");
        return types.at(root[0]);
      },
      [&](const wchar_t* root) {
        probed += static_cast<char>(root[0]);
        return answering.count(root[0]) > 0;
      });
  EXPECT_EQ(roots, (std::vector<std::string>{"C:\\", "M:\\", "N:\\", "R:\\"}));
  EXPECT_EQ(probed, "ACDR") << "network drives and letters without a root are never looked at";
}

TEST(ListWin, DrivesAndParents) {
  auto drives = List("/");
  EXPECT_EQ(drives.Path, "/");
  EXPECT_EQ(drives.Parent, "");
  EXPECT_EQ(drives.Sep, "\\");
  ASSERT_FALSE(drives.Entries.empty());
  EXPECT_EQ(drives.Entries[0].Name, "C:\\");
  EXPECT_EQ(drives.Entries[0].Path, "C:\\");
  EXPECT_TRUE(drives.Entries[0].IsDir);

  auto root = List("C:/");
  EXPECT_EQ(root.Path, "C:\\");
  EXPECT_EQ(root.Parent, "/");
  EXPECT_EQ(root.Error, "");
  auto win = List("C:\\windows\\system32\\..");
  EXPECT_EQ(win.Path, "C:\\windows");
  EXPECT_EQ(win.Parent, "C:\\");
  for (const auto& e : win.Entries) EXPECT_EQ(e.Mode.size() >= 10, true) << e.Name;

  EXPECT_EQ(List("windows").Error, "path must be absolute");
  EXPECT_EQ(List("C:\\no\\such").Error, "no such file or directory");
}

TEST(TransferWin, UploadThenDownload) {
  std::string dir = (std::filesystem::temp_directory_path() / "zelk-files-win").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string dest = dir + "\\up.bin";
  std::string data(70000, 'q');

  auto up = StartUpload(dest, static_cast<int64_t>(data.size()), false);
  ASSERT_TRUE(up.ok()) << up.err().Text();
  ASSERT_FALSE((*up)->Write(0, std::string_view(data).substr(0, 65536)));
  EXPECT_EQ((*up)->Write(2, "x").Text(), "out-of-order chunk 2 (want 1)");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);

  up = StartUpload(dest, static_cast<int64_t>(data.size()), false);
  ASSERT_TRUE(up.ok());
  ASSERT_FALSE((*up)->Write(0, std::string_view(data).substr(0, 65536)));
  ASSERT_FALSE((*up)->Write(1, std::string_view(data).substr(65536)));
  auto sha = (*up)->Finish();
  ASSERT_TRUE(sha.ok()) << sha.err().Text();

  EXPECT_EQ(StartUpload(dest, 1, false).err().Text(), "file exists (set overwrite to replace it)");
  auto again = StartUpload(dest, 2, true);
  ASSERT_TRUE(again.ok());
  ASSERT_FALSE((*again)->Write(0, "hi"));
  ASSERT_TRUE((*again)->Finish().ok());

  auto dl = OpenForDownload(dest);
  ASSERT_TRUE(dl.ok()) << dl.err().Text();
  EXPECT_EQ(dl->size, 2);
  std::string got;
  ASSERT_TRUE(Chunks(*dl->file, dl->size, [&](uint32_t, std::string_view d) {
                got += d;
                return base::Error();
              }).ok());
  EXPECT_EQ(got, "hi");
  EXPECT_EQ(OpenForDownload(dir).err().Text(), "not a regular file");
  dl->file.reset();
  std::filesystem::remove_all(dir);
}

// A folder whose path is over 300 characters long: listed, written into and read
// from like any other.
TEST(LongPathWin, ListUploadDownload) {
  std::string top = (std::filesystem::temp_directory_path() / "zelk-long").string();
  std::string dir = top;
  while (dir.size() < 300) dir += "\\" + std::string(60, 'd');
  const std::wstring prefixedTop = L"\\\\?\\" + base::Widen(top);
  removeTree(prefixedTop);  // a run that ended early may have left it
  std::error_code ec;
  // Made through the prefixed form: the test's own library has no long-path support of its own.
  std::filesystem::create_directories(std::filesystem::path(L"\\\\?\\" + base::Widen(dir)), ec);
  ASSERT_FALSE(ec) << ec.message();

  std::string dest = dir + "\\report.txt";
  ASSERT_GT(dest.size(), 300u);
  auto up = StartUpload(dest, 5, false);
  ASSERT_TRUE(up.ok()) << up.err().Text();
  ASSERT_FALSE((*up)->Write(0, "hello"));
  auto sha = (*up)->Finish();
  ASSERT_TRUE(sha.ok()) << sha.err().Text();

  auto listed = List(dir);
  EXPECT_EQ(listed.Error, "");
  ASSERT_EQ(listed.Entries.size(), 1u);
  EXPECT_EQ(listed.Entries[0].Name, "report.txt");
  EXPECT_EQ(listed.Entries[0].Size, 5);
  EXPECT_EQ(listed.Entries[0].Mode, "-rw-rw-rw-");
  EXPECT_FALSE(listed.Entries[0].ModTime.empty());

  auto dl = OpenForDownload(dest);
  ASSERT_TRUE(dl.ok()) << dl.err().Text();
  EXPECT_EQ(dl->size, 5);
  dl->file.reset();
  up->reset();
  removeTree(prefixedTop);
  EXPECT_EQ(GetFileAttributesW(prefixedTop.c_str()), INVALID_FILE_ATTRIBUTES) << "the test's folder stayed";
}

// Devices and pipes are refused before they are opened; names such as COM1 and NUL in
// a folder are plain (missing) files, not devices.
TEST(DeviceWin, RefusedWithoutOpening) {
  std::wstring pipe_name = L"\\\\.\\pipe\\zelk-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string pipe_path = base::Narrow(pipe_name);
  for (std::string p : {pipe_path, std::string("//./pipe/zelk-test-") + std::to_string(GetCurrentProcessId()),
                        std::string("\\\\?\\GLOBALROOT\\Device\\Null"), std::string("\\\\.\\COM1")}) {
    SCOPED_TRACE(p);
    auto dl = OpenForDownload(p);
    ASSERT_FALSE(dl.ok());
    EXPECT_EQ(dl.err().Text(), "not a regular file");
    EXPECT_EQ(List(p).Error, "path must be absolute");
    EXPECT_EQ(StartUpload(p, 1, true).err().Text(), "path must be absolute");
  }
  // Nobody connected to the pipe: a connection now is the first.
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(pipe, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << "the download opened the pipe";
  CancelIo(pipe);
  CloseHandle(ov.hEvent);
  CloseHandle(pipe);

  std::string dir = (std::filesystem::temp_directory_path() / "zelk-devices").string();
  std::filesystem::create_directories(dir);
  for (const char* name : {"COM1", "NUL", "con", "LPT1.txt"}) {
    SCOPED_TRACE(name);
    auto dl = OpenForDownload(dir + "\\" + name);
    ASSERT_FALSE(dl.ok());
    EXPECT_EQ(dl.err().Text(), "no such file or directory");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelk::files
