#include "ui/icon.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelk::ui {

namespace {

void putLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string circlePNG(RGB colour, int n) {
  const double c = n / 2.0;
  const double r = c - 1;
  std::vector<uint8_t> pix(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) {
      double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      double coverage = std::clamp(r - d + 0.5, 0.0, 1.0);
      bool white = d < 0.45 * r;
      uint8_t* p = &pix[(static_cast<size_t>(y) * n + x) * 4];
      p[0] = white ? 255 : colour.r;
      p[1] = white ? 255 : colour.g;
      p[2] = white ? 255 : colour.b;
      p[3] = static_cast<uint8_t>(255 * coverage);
    }
  }
  return encodePNG(pix, n);
}

std::string pngToICO(const std::string& png, int size) { return iconFile({{size, png}}); }

std::string trayIconFile(RGB colour) {
  std::vector<std::pair<int, std::string>> images;
  for (int n : {kIconSize, 16, 20, 24, 28, 40, 48, 64}) images.emplace_back(n, circlePNG(colour, n));
  return iconFile(images);
}

std::string iconFile(const std::vector<std::pair<int, std::string>>& images) {
  std::string out;
  putLE(out, 0, 2);  // reserved
  putLE(out, 1, 2);  // type: icon
  putLE(out, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& [size, png] : images) {
    const uint8_t side = size >= 256 ? 0 : static_cast<uint8_t>(size);
    out.push_back(static_cast<char>(side));
    out.push_back(static_cast<char>(side));
    out.push_back(0);   // colour count
    out.push_back(0);   // reserved
    putLE(out, 1, 2);   // planes
    putLE(out, 32, 2);  // bits per pixel
    putLE(out, static_cast<uint32_t>(png.size()), 4);
    putLE(out, offset, 4);
    offset += static_cast<uint32_t>(png.size());
  }
  for (const auto& image : images) out += image.second;
  return out;
}

}  // namespace zelk::ui
