#include "files/file.h"

#include <gtest/gtest.h>

#include "base/fsutil.h"

namespace zelk::files {
namespace {

TEST(Friendly, SharedErrorsBecomeShortTexts) {
  EXPECT_EQ(friendly(base::Error::WrapText(base::ErrNotExist, "open C:\\x: The system cannot find the file")),
            "no such file or directory");
  EXPECT_EQ(friendly(base::Error::WrapText(ErrPermission, "open C:\\x: Access is denied")), "permission denied");
  EXPECT_EQ(friendly(base::Wrap(base::Wrap(ErrPermission, "open x"), "upload")), "permission denied");
  EXPECT_EQ(friendly(base::NewError("write x: no space left on device")), "write x: no space left on device");
}

}  // namespace
}  // namespace zelk::files
