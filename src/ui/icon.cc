#include "ui/icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelk::ui {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

void flushNothing(png_structp) {}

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

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(n), static_cast<png_uint_32>(n), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < n; y++) png_write_row(png, &pix[static_cast<size_t>(y) * n * 4]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string pngToICO(const std::string& png, int size) {
  const uint8_t side = size >= 256 ? 0 : static_cast<uint8_t>(size);
  std::string out;
  putLE(out, 0, 2);   // reserved
  putLE(out, 1, 2);   // type: icon
  putLE(out, 1, 2);   // one image
  out.push_back(static_cast<char>(side));
  out.push_back(static_cast<char>(side));
  out.push_back(0);   // colour count
  out.push_back(0);   // reserved
  putLE(out, 1, 2);   // planes
  putLE(out, 32, 2);  // bits per pixel
  putLE(out, static_cast<uint32_t>(png.size()), 4);
  putLE(out, 22, 4);  // image offset
  out += png;
  return out;
}

}  // namespace zelk::ui
