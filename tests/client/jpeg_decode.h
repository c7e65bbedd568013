// Decodes a JPEG image with libjpeg's decoder, for checking the agent's tiles.
#pragma once

#include <cstdio>
#include <csetjmp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <jpeglib.h>

namespace zelk::client::testing {

struct Decoded {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // w * h * 3
};

namespace detail {
struct jpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
inline void jpegFail(j_common_ptr c) { std::longjmp(reinterpret_cast<jpegErr*>(c->err)->jump, 1); }
inline void jpegQuiet(j_common_ptr, int) {}
}  // namespace detail

// The whole image as RGB, or nothing when it does not decode.
inline std::optional<Decoded> DecodeJPEG(std::string_view data) {
  jpeg_decompress_struct d{};
  detail::jpegErr err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = detail::jpegFail;
  err.mgr.emit_message = detail::jpegQuiet;
  Decoded out;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return std::nullopt;
  }
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.w = static_cast<int>(d.output_width);
  out.h = static_cast<int>(d.output_height);
  out.rgb.resize(static_cast<size_t>(out.w) * out.h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(d.output_scanline) * out.w * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

}  // namespace zelk::client::testing
