#include "base/base64.h"

#include <gtest/gtest.h>

namespace zelk::base {
namespace {

TEST(Base64, RoundTripsRfcVectors) {
  struct Case {
    const char *plain, *coded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.coded);
    auto d = Base64Decode(c.coded);
    ASSERT_TRUE(d.ok()) << c.coded;
    EXPECT_EQ(*d, c.plain);
  }
}

TEST(Base64, StrictDecodingRefuses) {
  for (const char* bad : {"Zg", "Zm8", "-_8=", "Zg==Zg==", "Z===", "Zm 9v", "Zm9v\n", "Zg=a"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace zelk::base
