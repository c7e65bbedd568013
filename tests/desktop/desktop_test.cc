#include "desktop/desktop.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

TEST(CRLFTest, LineEnds) {
  EXPECT_EQ(CRLF("a\nb\r\nc\r\rd\n"), "a\r\nb\r\nc\r\rd\r\n");
  EXPECT_EQ(CRLF(""), "");
  EXPECT_EQ(CRLF("\r\n\r\n"), "\r\n\r\n");
  EXPECT_EQ(CRLF("\r"), "\r");
}

}  // namespace
}  // namespace zelk::desktop
