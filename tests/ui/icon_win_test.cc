// The tray's icon file as Windows itself reads one from disk (the PNG inside is written by the
// system's imaging codecs): a 32-bit icon of the asked size showing the circle.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "ui/icon.h"
#include "win_pixels.h"

namespace zelk::ui {
namespace {

TEST(IconWinTest, ICOFileLoadsAsTheCircle) {
  const auto path =
      std::filesystem::temp_directory_path() / ("zelk-icon-" + std::to_string(GetCurrentProcessId()) + ".ico");
  for (RGB colour : {kIdleColour, kActiveColour}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << pngToICO(circlePNG(colour, kIconSize), kIconSize);
    // Size 0 × 0: the size the file gives, not one the loader scales to.
    auto icon = static_cast<HICON>(LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    std::filesystem::remove(path);
    ASSERT_NE(icon, nullptr) << "LoadImage error " << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    EXPECT_TRUE(info.fIcon);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(info.hbmColor, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, kIconSize);
    EXPECT_EQ(bm.bmHeight, kIconSize);
    EXPECT_EQ(bm.bmBitsPixel, 32);

    // The pixels as 0xAARRGGBB, rows top to bottom.
    BITMAPINFO bi = TopDownBGRA(kIconSize, kIconSize);
    std::vector<uint32_t> px(kIconSize * kIconSize);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, info.hbmColor, 0, kIconSize, px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, kIconSize);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * kIconSize + x]; };
    const uint32_t ring = 0xff000000u | (colour.r << 16) | (colour.g << 8) | colour.b;
    EXPECT_EQ(at(16, 16), 0xffffffffu) << "the white middle";
    EXPECT_EQ(at(16, 4), ring) << "the coloured ring, opaque";
    EXPECT_EQ(at(4, 16), ring);
    EXPECT_EQ(at(0, 0) >> 24, 0u) << "a transparent corner";
  }
}

}  // namespace
}  // namespace zelk::ui
