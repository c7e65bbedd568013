#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ui/icon.h"

namespace zelk::ui {
namespace {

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
