#include "ui/icon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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

// The picture is checked by a PNG decoder of its own (PyPNG), pixel by pixel.
TEST(IconTest, CircleDecodesToTheDrawingRule) {
  struct Case {
    RGB colour;
    int size;
  };
  for (Case c : {Case{kIdleColour, 32}, Case{kActiveColour, 32}, Case{kActiveColour, 17}}) {
    std::string png = circlePNG(c.colour, c.size);
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(static_cast<unsigned char>(png[25]), 6) << "colour type RGBA";
    auto path = std::filesystem::temp_directory_path() / ("zelk-icon-" + std::to_string(::getpid()) + ".png");
    std::ofstream(path, std::ios::binary) << png;
    std::string cmd = "/usr/bin/python3 " ZELK_UI_TEST_DIR "/check_icon.py " + path.string() + " " +
                      std::to_string(c.size) + " " + std::to_string(c.colour.r) + " " + std::to_string(c.colour.g) +
                      " " + std::to_string(c.colour.b) + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::string out;
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_EQ(out, "ok\n");
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace zelk::ui
