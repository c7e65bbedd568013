#include "screen/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <memory>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace zelk::screen {

namespace {

// A tile at quality 70 is a few kilobytes; noise can make it tens.
constexpr size_t kInitialBuffer = 64 * 1024;

// libjpeg's working memory for one image (its JPOOL_IMAGE) is malloc'd when the
// image starts and freed when it ends: several allocations per tile. An arena
// kept by the compressor serves that pool instead, and is rewound when libjpeg
// frees the pool, so after the first images nothing is allocated. Blocks
// already handed out never move; a request that does not fit takes a new
// block. Everything is 64-byte aligned and sample rows are padded to 128
// samples, more than libjpeg-turbo's own SIMD routines need (they may read
// and write up to the next multiple of 64 samples).
class Arena {
 public:
  // Null when out of memory.
  void* Alloc(size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    while (cur_ < blocks_.size()) {
      Block& b = blocks_[cur_];
      if (b.size - used_ >= size) {
        void* p = b.data.get() + b.offset + used_;
        used_ += size;
        return p;
      }
      cur_++;
      used_ = 0;
    }
    Block b;
    b.size = std::max(kBlock, size);
    b.data.reset(new (std::nothrow) uint8_t[b.size + kAlign]);
    if (!b.data) return nullptr;
    b.offset = kAlign - reinterpret_cast<uintptr_t>(b.data.get()) % kAlign;
    blocks_.push_back(std::move(b));
    cur_ = blocks_.size() - 1;
    used_ = size;
    return blocks_.back().data.get() + blocks_.back().offset;
  }
  void Rewind() {
    cur_ = 0;
    used_ = 0;
  }

  static constexpr size_t kAlign = 64;
  static constexpr size_t kRowSamples = 128;

 private:
  static constexpr size_t kBlock = 256 * 1024;
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    size_t offset = 0;  // to the first aligned byte
  };
  std::vector<Block> blocks_;
  size_t cur_ = 0;
  size_t used_ = 0;
};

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
  Arena arena;
  jpeg_memory_mgr library{};  // libjpeg's own methods, for the other pools

  static State* Of(j_common_ptr c) { return static_cast<State*>(c->client_data); }

  static void ErrorExit(j_common_ptr c) { std::longjmp(Of(c)->jump, 1); }
  static void OutputMessage(j_common_ptr) {}  // warnings have no reader here

  // The image pool from the arena; out of memory ends the image through error_exit.
  static void* ArenaAlloc(j_common_ptr c, size_t size) {
    void* p = Of(c)->arena.Alloc(size);
    if (!p) ERREXIT(c, JERR_OUT_OF_MEMORY);
    return p;
  }
  static void* AllocSmall(j_common_ptr c, int pool, size_t size) {
    return pool == JPOOL_IMAGE ? ArenaAlloc(c, size) : Of(c)->library.alloc_small(c, pool, size);
  }
  static void* AllocLarge(j_common_ptr c, int pool, size_t size) {
    return pool == JPOOL_IMAGE ? ArenaAlloc(c, size) : Of(c)->library.alloc_large(c, pool, size);
  }
  static JSAMPARRAY AllocSarray(j_common_ptr c, int pool, JDIMENSION samples, JDIMENSION rows) {
    if (pool != JPOOL_IMAGE) return Of(c)->library.alloc_sarray(c, pool, samples, rows);
    const size_t width = (samples + Arena::kRowSamples - 1) / Arena::kRowSamples * Arena::kRowSamples;
    auto* result = static_cast<JSAMPARRAY>(ArenaAlloc(c, rows * sizeof(JSAMPROW)));
    auto* space = static_cast<JSAMPLE*>(ArenaAlloc(c, rows * width * sizeof(JSAMPLE)));
    for (JDIMENSION r = 0; r < rows; r++) result[r] = space + r * width;
    return result;
  }
  static JBLOCKARRAY AllocBarray(j_common_ptr c, int pool, JDIMENSION blocks, JDIMENSION rows) {
    if (pool != JPOOL_IMAGE) return Of(c)->library.alloc_barray(c, pool, blocks, rows);
    auto* result = static_cast<JBLOCKARRAY>(ArenaAlloc(c, rows * sizeof(JBLOCKROW)));
    auto* space = static_cast<JBLOCKROW>(ArenaAlloc(c, static_cast<size_t>(rows) * blocks * sizeof(JBLOCK)));
    for (JDIMENSION r = 0; r < rows; r++) result[r] = space + static_cast<size_t>(r) * blocks;
    return result;
  }
  static void FreePool(j_common_ptr c, int pool) {
    if (pool == JPOOL_IMAGE) Of(c)->arena.Rewind();
    Of(c)->library.free_pool(c, pool);  // whatever libjpeg put there itself
  }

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
  s.library = *s.cinfo.mem;
  s.cinfo.mem->alloc_small = State::AllocSmall;
  s.cinfo.mem->alloc_large = State::AllocLarge;
  s.cinfo.mem->alloc_sarray = State::AllocSarray;
  s.cinfo.mem->alloc_barray = State::AllocBarray;
  s.cinfo.mem->free_pool = State::FreePool;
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

void JpegCompressor::SetQuality(int quality) {
  if (quality == quality_) return;
  State& s = *s_;
  if (!s.ok) return;
  if (setjmp(s.jump)) return;  // only between images, where it cannot fail
  jpeg_set_quality(&s.cinfo, quality, TRUE);
  quality_ = quality;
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
