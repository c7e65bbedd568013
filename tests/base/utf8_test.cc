#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zelk::base {
namespace {

TEST(UTF8, FullRuneTellsShortPrefixesFromInvalidBytes) {
  EXPECT_FALSE(FullRune("\xe2\x82"));   // first two bytes of the euro sign
  EXPECT_TRUE(FullRune("\xe2\x82\xac"));
  EXPECT_TRUE(FullRune("\xff"));        // never valid, so nothing to wait for
  EXPECT_TRUE(FullRune("\xe0\x80"));    // overlong form: already invalid
  EXPECT_FALSE(FullRune("\xf0\x9f\x98"));
}

TEST(UTF8, ToValidReplacesEachBadByte) {
  EXPECT_EQ(ToValidUTF8("a\xff" "b\xc3"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_TRUE(ValidUTF8("caf\xc3\xa9"));
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));
}

TEST(TrimSpace, UnicodeSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xC2\xA0 hi \xE3\x80\x80", "hi"},             // no-break space, ideographic space
      {"\xE2\x80\x83" "a b\xE2\x80\xAF\r\n", "a b"},  // em space, narrow no-break space
      {"\xC2\xA0\xE2\x80\x8A", ""},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // a zero-width space is no white space
      {"\xFF ", "\xFF"},                       // invalid bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zelk::base
