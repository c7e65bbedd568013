#include "screen/jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace zelk::screen {

namespace {

// A tile at quality 70 is a few kilobytes; noise can make it tens.
constexpr size_t kInitialBuffer = 64 * 1024;

}  // namespace

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the setjmp of the call in progress. Nothing with a destructor
// lives between those two points.
struct JpegCompressor::State {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_destination_mgr dest{};
  std::jmp_buf jump{};
  std::vector<uint8_t> buf;  // grows to the largest image so far, never shrinks
  size_t room = 0;
  size_t used = 0;
  bool ok = false;

  static State* Of(j_common_ptr c) { return static_cast<State*>(c->client_data); }

  static void ErrorExit(j_common_ptr c) { std::longjmp(Of(c)->jump, 1); }
  static void OutputMessage(j_common_ptr) {}  // warnings have no reader here

  static void InitDestination(j_compress_ptr c) {
    State* s = Of(reinterpret_cast<j_common_ptr>(c));
    s->dest.next_output_byte = s->buf.data() + s->room;
    s->dest.free_in_buffer = s->buf.size() - s->room;
  }
  static boolean EmptyOutputBuffer(j_compress_ptr c) {
    State* s = Of(reinterpret_cast<j_common_ptr>(c));
    size_t old = s->buf.size();
    bool grown = false;
    try {
      s->buf.resize(old * 2);
      grown = true;
    } catch (const std::bad_alloc&) {
    }
    if (!grown) ERREXIT(c, JERR_OUT_OF_MEMORY);  // jumps out: no handler may be active
    s->dest.next_output_byte = s->buf.data() + old;
    s->dest.free_in_buffer = s->buf.size() - old;
    return TRUE;
  }
  static void TermDestination(j_compress_ptr c) {
    State* s = Of(reinterpret_cast<j_common_ptr>(c));
    s->used = s->buf.size() - s->dest.free_in_buffer;
  }
};

JpegCompressor::JpegCompressor(int quality) : quality_(quality), s_(std::make_unique<State>()) {
  State& s = *s_;
  s.buf.resize(kInitialBuffer);
  s.cinfo.err = jpeg_std_error(&s.err);
  s.err.error_exit = State::ErrorExit;
  s.err.output_message = State::OutputMessage;
  s.cinfo.client_data = &s;
  if (setjmp(s.jump)) {
    jpeg_destroy_compress(&s.cinfo);
    return;
  }
  jpeg_create_compress(&s.cinfo);
  s.dest.init_destination = State::InitDestination;
  s.dest.empty_output_buffer = State::EmptyOutputBuffer;
  s.dest.term_destination = State::TermDestination;
  s.cinfo.dest = &s.dest;

  s.cinfo.image_width = 16;  // set again for each image
  s.cinfo.image_height = 16;
  s.cinfo.input_components = 4;
  s.cinfo.in_color_space = JCS_EXT_BGRX;  // Y, Cb, Cr straight from B,G,R,x
  jpeg_set_defaults(&s.cinfo);
  // Baseline: the quantisation tables stay within 8 bits whatever the quality.
  jpeg_set_quality(&s.cinfo, quality, TRUE);
  s.cinfo.write_JFIF_header = FALSE;
  s.cinfo.write_Adobe_marker = FALSE;
  s.cinfo.optimize_coding = FALSE;  // the standard tables of annex K
  s.cinfo.dct_method = JDCT_ISLOW;
  s.cinfo.comp_info[0].h_samp_factor = 2;  // 4:2:0
  s.cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; c++) {
    s.cinfo.comp_info[c].h_samp_factor = 1;
    s.cinfo.comp_info[c].v_samp_factor = 1;
  }
  s.ok = true;
}

JpegCompressor::~JpegCompressor() {
  if (s_->ok) jpeg_destroy_compress(&s_->cinfo);
}

std::span<uint8_t> JpegCompressor::Compress(const uint8_t* pix, size_t stride, int w, int h, size_t room) {
  State& s = *s_;
  if (!s.ok || w <= 0 || h <= 0 || w > JPEG_MAX_DIMENSION || h > JPEG_MAX_DIMENSION) return {};
  if (s.buf.size() < room + 1024) {
    try {
      s.buf.resize(room + kInitialBuffer);
    } catch (const std::bad_alloc&) {
      return {};
    }
  }
  s.room = room;
  s.used = 0;
  if (setjmp(s.jump)) {
    jpeg_abort_compress(&s.cinfo);
    return {};
  }
  s.cinfo.image_width = static_cast<JDIMENSION>(w);
  s.cinfo.image_height = static_cast<JDIMENSION>(h);
  jpeg_start_compress(&s.cinfo, TRUE);  // TRUE: every image carries its tables
  constexpr int kRows = 64;
  JSAMPROW rows[kRows];
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    int n = 0;
    for (JDIMENSION y = s.cinfo.next_scanline; n < kRows && y < s.cinfo.image_height; y++, n++) {
      // libjpeg only reads the input rows.
      rows[n] = const_cast<JSAMPROW>(pix + static_cast<size_t>(y) * stride);
    }
    jpeg_write_scanlines(&s.cinfo, rows, static_cast<JDIMENSION>(n));
  }
  jpeg_finish_compress(&s.cinfo);
  return {s.buf.data(), s.used};
}

}  // namespace zelk::screen
