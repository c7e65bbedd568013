#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/download.h"
#include "files/list.h"
#include "files/upload.h"

namespace zelk::files {
namespace {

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

}  // namespace
}  // namespace zelk::files
