#include "files/mode.h"

#include <gtest/gtest.h>

namespace zelk::files {
namespace {

TEST(WinModeText, FromAttributesAndTag) {
  const uint32_t dir = kAttrDirectory, ro = kAttrReadOnly, rp = kAttrReparsePoint;
  const uint32_t cloud = 0x9000001A;  // a reparse tag that is not a name surrogate
  struct Case {
    uint32_t attrs, tag;
    const char* mode;
    bool folder;
  } cases[] = {
      {dir, 0, "drwxrwxrwx", true},
      {0x20, 0, "-rw-rw-rw-", false},
      {ro, 0, "-r--r--r--", false},
      {dir | ro, 0, "dr-xr-xr-x", true},
      {rp, kTagSymlink, "Lrw-rw-rw-", false},
      {dir | rp, kTagSymlink, "Lrw-rw-rw-", false},
      {dir | rp, kTagMountPoint, "?rw-rw-rw-", false},
      {rp, kTagAFUnix, "Srw-rw-rw-", false},
      {rp, kTagDedup, "-rw-rw-rw-", false},
      {dir | rp, cloud, "d?rwxrwxrwx", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WinModeText(c.attrs, c.tag), c.mode) << c.mode;
    EXPECT_EQ(WinIsFolder(c.attrs, c.tag), c.folder) << c.mode;
  }
}

}  // namespace
}  // namespace zelk::files
