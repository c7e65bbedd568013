#include "files/path.h"

#include <gtest/gtest.h>

namespace zelk::files {
namespace {

TEST(WinPath, IsAbs) {
  for (const char* p : {"C:\\", "c:/x", "D:\\a\\b", "\\\\server\\share", "\\\\server\\share\\x", "//srv/sh/x"}) {
    EXPECT_TRUE(winpath::IsAbs(p)) << p;
  }
  for (const char* p : {"", "C:", "C:x", "x\\y", "\\x", "/x", "\\\\server", "\\\\server\\", "1:\\x"}) {
    EXPECT_FALSE(winpath::IsAbs(p)) << p;
  }
}

// The device and raw namespaces are no file paths: a download must never open a pipe or a device.
TEST(WinPath, DeviceNamespacesAreNotFilePaths) {
  for (const char* p : {"\\\\.\\pipe\\x", "//./pipe/x", "\\\\.\\COM1", "\\\\?\\GLOBALROOT\\Device\\Null",
                        "\\\\?\\C:\\x", "\\??\\C:\\x", "/\\.\\PhysicalDrive0"}) {
    EXPECT_TRUE(winpath::IsDevicePath(p)) << p;
    EXPECT_FALSE(winpath::IsAbs(p)) << p;
  }
  for (const char* p : {"C:\\x", "\\\\server\\share", "\\\\.x\\share", "\\\\?x\\share"}) {
    EXPECT_FALSE(winpath::IsDevicePath(p)) << p;
  }
}

// The prefixed form: no length limit, and COM1 in a folder is a file of that name.
TEST(WinPath, Extended) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\", "\\\\?\\C:\\"},
      {"c:/x/./y/../COM1", "\\\\?\\c:\\x\\COM1"},
      {"\\\\srv\\share\\d\\f.txt", "\\\\?\\UNC\\srv\\share\\d\\f.txt"},
      {"//srv/share", "\\\\?\\UNC\\srv\\share"},
      {"relative\\x", "relative\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::Extended(c.in), c.want) << c.in;
  std::string deep = "C:";
  while (deep.size() < 400) deep += "\\" + std::string(50, 'd');
  EXPECT_EQ(winpath::Extended(deep), "\\\\?\\" + deep);
}

TEST(WinPath, CleanAndDir) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
  } cases[] = {
      {"C:\\", "C:\\", "C:\\"},
      {"C:/Users/ann/", "C:\\Users\\ann", "C:\\Users"},
      {"C:\\Users", "C:\\Users", "C:\\"},
      {"C:\\a\\.\\b\\..\\c\\\\d", "C:\\a\\c\\d", "C:\\a\\c"},
      {"C:\\..\\..", "C:\\", "C:\\"},
      {"\\\\srv\\share", "\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv\\share\\", "\\\\srv\\share\\", "\\\\srv\\share\\"},
      {"//srv/share/docs/a.txt", "\\\\srv\\share\\docs\\a.txt", "\\\\srv\\share\\docs"},
      {"\\\\srv\\share\\docs", "\\\\srv\\share\\docs", "\\\\srv\\share\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winpath::Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(winpath::Dir(c.in), c.dir) << c.in;
  }
  EXPECT_EQ(winpath::Join("C:\\", "x"), "C:\\x");
  EXPECT_EQ(winpath::Join("C:\\a", "x"), "C:\\a\\x");
}

TEST(PosixPath, CleanDirJoin) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
  } cases[] = {
      {"/", "/", "/"},
      {"//", "/", "/"},
      {"/home/ann/", "/home/ann", "/home"},
      {"/home", "/home", "/"},
      {"/a/./b/../c//d", "/a/c/d", "/a/c"},
      {"/../..", "/", "/"},
      {"a/../../b", "../b", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posixpath::Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(posixpath::Dir(c.in), c.dir) << c.in;
  }
  EXPECT_TRUE(posixpath::IsAbs("/x"));
  EXPECT_FALSE(posixpath::IsAbs("x/y"));
  EXPECT_FALSE(posixpath::IsAbs(""));
  EXPECT_EQ(posixpath::Join("/", "x"), "/x");
  EXPECT_EQ(posixpath::Join("/a", "x"), "/a/x");
}

}  // namespace
}  // namespace zelk::files
