#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "base/json.h"
#include "files/list.h"
#include "files/mode.h"
#include "files/path.h"
#include "testdir.h"

namespace zelk::files {
namespace {

std::vector<std::string> Names(const proto::FileListResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.Entries) out.push_back(e.Name);
  return out;
}

TEST(List, FoldersFirstThenNameWithoutCase) {
  TestDir d;
  d.Write("b.txt", "bb");
  d.Write("A.txt", "a");
  std::filesystem::create_directory(d / "z");
  std::filesystem::create_directory(d / "Y");
  auto r = List(d.path() + "/./");
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Path, d.path());
  EXPECT_EQ(r.Parent, std::filesystem::path(d.path()).parent_path().string());
  EXPECT_EQ(r.Sep, "/");
  EXPECT_EQ(Names(r), (std::vector<std::string>{"Y", "z", "A.txt", "b.txt"}));
  const auto& b = r.Entries[3];
  EXPECT_EQ(b.Path, d / "b.txt");
  EXPECT_FALSE(b.IsDir);
  EXPECT_EQ(b.Size, 2);
  EXPECT_TRUE(std::regex_match(b.ModTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << b.ModTime;
  EXPECT_EQ(r.Entries[0].Size, 0);
  EXPECT_EQ(r.Entries[0].Mode.substr(0, 1), "d");
}

TEST(List, ModTimeIsUTCWholeSeconds) {
  TestDir d;
  std::string f = d.Write("f", "");
  timespec times[2] = {{0, UTIME_OMIT}, {1714543953, 500000000}};  // 2024-05-01T06:12:33.5Z
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  ::chmod(f.c_str(), 0640);
  auto r = List(d.path());
  ASSERT_EQ(r.Entries.size(), 1u);
  EXPECT_EQ(r.Entries[0].ModTime, "2024-05-01T06:12:33Z");
  EXPECT_EQ(r.Entries[0].Mode, "-rw-r-----");
}

TEST(List, SymlinkToFolderIsAFolder) {
  TestDir d;
  std::filesystem::create_directory(d / "real");
  d.Write("file", "x");
  std::filesystem::create_directory_symlink(d / "real", d / "link-dir");
  std::filesystem::create_symlink(d / "file", d / "link-file");
  std::filesystem::create_symlink(d / "missing", d / "link-broken");
  auto r = List(d.path());
  EXPECT_EQ(Names(r), (std::vector<std::string>{"link-dir", "real", "file", "link-broken", "link-file"}));
  EXPECT_TRUE(r.Entries[0].IsDir);
  EXPECT_EQ(r.Entries[0].Mode, "Lrwxrwxrwx");
  EXPECT_FALSE(r.Entries[4].IsDir);
  EXPECT_EQ(r.Entries[4].Mode, "Lrwxrwxrwx");
}

TEST(List, TruncatedAt5000InNameOrder) {
  TestDir d;
  for (int i = 0; i < 6000; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    std::ofstream(d / name);
  }
  auto r = List(d.path());
  EXPECT_EQ(r.Error, "listing truncated at 5000 entries");
  ASSERT_EQ(r.Entries.size(), 5000u);
  EXPECT_EQ(r.Entries.front().Name, "f0000");
  EXPECT_EQ(r.Entries.back().Name, "f4999");
}

TEST(List, Failures) {
  TestDir d;
  std::string file = d.Write("plain", "x");
  struct Case {
    std::string path, error, want_path;
  } cases[] = {
      {"relative/dir", "path must be absolute", ""},
      {"./x", "path must be absolute", ""},
      {d / "missing", "no such file or directory", d / "missing"},
      {file, "open " + file + ": not a directory", file},
  };
  for (const auto& c : cases) {
    auto r = List(c.path);
    EXPECT_EQ(r.Error, c.error) << c.path;
    EXPECT_EQ(r.Path, c.want_path);
    EXPECT_TRUE(r.Entries.empty());
    EXPECT_EQ(r.Sep, "/");
  }
}

TEST(List, PermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TestDir d;
  std::filesystem::create_directory(d / "closed");
  ::chmod((d / "closed").c_str(), 0);
  auto r = List(d / "closed");
  ::chmod((d / "closed").c_str(), 0700);
  EXPECT_EQ(r.Error, "permission denied");
}

TEST(List, RootAndHome) {
  auto root = List("/");
  EXPECT_EQ(root.Path, "/");
  EXPECT_EQ(root.Parent, "");
  EXPECT_EQ(root.Error, "");
  bool has_etc = false;
  for (const auto& e : root.Entries) has_etc = has_etc || (e.Name == "etc" && e.IsDir && e.Path == "/etc");
  EXPECT_TRUE(has_etc);
  EXPECT_EQ(List("/etc").Parent, "/");

  auto home = List("");
  EXPECT_EQ(home.Path, posixpath::Clean(std::getenv("HOME")));
}

TEST(List, EmptyFolderWritesEmptyList) {
  TestDir d;
  auto r = List(d.path());
  std::string json = base::json::Encode(r);
  EXPECT_NE(json.find(R"("sep":"/","entries":[]})"), std::string::npos) << json;
}

TEST(LowerForSort, Letters) {
  EXPECT_EQ(LowerForSort("ABC.Txt"), "abc.txt");
  EXPECT_EQ(LowerForSort("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");      // ÉTÉ
  EXPECT_EQ(LowerForSort("\xc5\x81\xc3\x93" "D\xc5\xb9"), "\xc5\x82\xc3\xb3" "d\xc5\xba");  // ŁÓDŹ
  EXPECT_EQ(LowerForSort("\xd0\x9c\xd0\x98\xd0\xa0"), "\xd0\xbc\xd0\xb8\xd1\x80");  // МИР
  EXPECT_EQ(LowerForSort("x\xff"), "x\xff");
}

TEST(PosixModeText, TypesAndPermissions) {
  EXPECT_EQ(PosixModeText(S_IFDIR | 0755), "drwxr-xr-x");
  EXPECT_EQ(PosixModeText(S_IFREG | 0644), "-rw-r--r--");
  EXPECT_EQ(PosixModeText(S_IFLNK | 0777), "Lrwxrwxrwx");
  EXPECT_EQ(PosixModeText(S_IFDIR | S_ISVTX | 0777), "dtrwxrwxrwx");
  EXPECT_EQ(PosixModeText(S_IFCHR | 0666), "Dcrw-rw-rw-");
  EXPECT_EQ(PosixModeText(S_IFREG | S_ISUID | 0755), "urwxr-xr-x");
  EXPECT_EQ(PosixModeText(S_IFIFO | 0600), "prw-------");
}

}  // namespace
}  // namespace zelk::files
