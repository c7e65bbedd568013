#include "ui/icon.h"

#include <gtest/gtest.h>


namespace zelk::ui {
namespace {

uint32_t le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(IconTest, ICOHeaderWrapsThePNG) {
  std::string png = circlePNG(kIdleColour, 32);
  std::string ico = pngToICO(png, 32);
  const unsigned char header[] = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
  ASSERT_EQ(ico.size(), 22 + png.size());
  EXPECT_EQ(ico.substr(0, 14), std::string(reinterpret_cast<const char*>(header), 14));
  EXPECT_EQ(le(ico, 14, 4), png.size());
  EXPECT_EQ(le(ico, 18, 4), 22u);
  EXPECT_EQ(ico.substr(22), png);
  // 256 pixels and more are written as 0.
  std::string big = pngToICO("x", 256);
  EXPECT_EQ(big[6], 0);
  EXPECT_EQ(big[7], 0);
}

TEST(IconTest, PNGIsRGBA) {
  std::string png = circlePNG(kActiveColour, 32);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8)) << "32 by 32";
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8) << "8 bits";
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 6) << "colour type RGBA";
}

}  // namespace
}  // namespace zelk::ui
