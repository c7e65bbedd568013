// The tile encoder: grid, change detection, batches, reduction, and every JPEG
// decoded again by libjpeg's decompressor and compared with its source pixels.
#include "screen/tiles.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "screen/fnv.h"
#include "screen/tiles_test_util.h"

namespace zelk::screen {
namespace {

using testutil::Header;
using testutil::ParseHeader;
using testutil::Pattern;
using testutil::QualityOf;

// A JPEG decoded to R,G,B rows.
struct Decoded {
  bool ok = false;
  int w = 0, h = 0, components = 0;
  std::vector<uint8_t> rgb;
};

struct DecodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void DecodeExit(j_common_ptr c) { std::longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1); }
void Quiet(j_common_ptr) {}

Decoded Decode(const uint8_t* data, size_t size) {
  Decoded d;
  jpeg_decompress_struct cinfo{};
  DecodeError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = DecodeExit;
  err.mgr.output_message = Quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    d.ok = false;
    return d;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  d.w = static_cast<int>(cinfo.output_width);
  d.h = static_cast<int>(cinfo.output_height);
  d.components = cinfo.num_components;
  d.rgb.resize(static_cast<size_t>(d.w) * d.h * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * d.w * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  d.ok = true;
  return d;
}

// Decodes a tile frame's JPEG and compares it with the tile of the source
// frame: same size, and the error of a quality-70 JPEG: a mean below 3 levels
// a channel, and no more than 1% of the values more than 16 off (sharp colour
// edges and single changed pixels are where JPEG errs most).
void ExpectTileMatches(const std::string& msg, const Frame& src) {
  ASSERT_GT(msg.size(), kTileHeaderSize);
  Header hd = ParseHeader(msg);
  Decoded d = Decode(reinterpret_cast<const uint8_t*>(msg.data()) + kTileHeaderSize, msg.size() - kTileHeaderSize);
  ASSERT_TRUE(d.ok) << "tile at " << hd.x << "," << hd.y << " does not decode";
  ASSERT_EQ(d.components, 3);
  ASSERT_EQ(d.w, hd.w);
  ASSERT_EQ(d.h, hd.h);
  double sum = 0;
  int far = 0;
  for (int y = 0; y < d.h; y++) {
    for (int x = 0; x < d.w; x++) {
      const uint8_t* s = src.Pix.data() + (static_cast<size_t>(hd.y + y) * src.W + hd.x + x) * 4;
      const uint8_t* o = d.rgb.data() + (static_cast<size_t>(y) * d.w + x) * 3;
      const int want[3] = {s[2], s[1], s[0]};  // R, G, B from B, G, R, x
      for (int c = 0; c < 3; c++) {
        int e = std::abs(o[c] - want[c]);
        sum += e;
        far += e > 16;
      }
    }
  }
  const int values = 3 * d.w * d.h;
  EXPECT_LT(sum / values, 3.0) << "tile at " << hd.x << "," << hd.y;
  EXPECT_LE(far, values / 100) << "tile at " << hd.x << "," << hd.y;
}

TEST(Tiles, Scale) {
  struct Case {
    int w, k;
  } cases[] = {{1920, 1}, {1366, 1}, {1080, 1}, {1, 1}, {0, 1}, {1921, 2}, {2560, 2}, {3840, 2},
               {3841, 2}, {3842, 3}, {5120, 3}, {5762, 3}, {5763, 4}, {7680, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(scale(c.w), c.k) << c.w;
    if (c.w > 0) {
      EXPECT_LE(c.w / c.k, kMaxWidth) << c.w;
    }
    if (c.k > 1) {
      EXPECT_GT(c.w / (c.k - 1), kMaxWidth) << c.w << ": a smaller factor would do";
    }
  }
}

// Every pixel of the reduced frame is the top-left pixel of its block.
TEST(Tiles, DownscaleTakesTheTopLeftPixel) {
  struct Case {
    int w, h, k, ow, oh;
  } cases[] = {
      {3840, 2160, 2, 1920, 1080},  // 4K to 1080p
      {5120, 2880, 3, 1706, 960},
      {2561, 1441, 2, 1280, 720},  // odd sizes drop the remainder
      {37, 9, 2, 18, 4},           // tail pixels after the four-at-a-time part
      {10, 10, 4, 2, 2},
      {3, 3, 4, 0, 0},
  };
  for (const Case& c : cases) {
    Frame f = testutil::Coordinates(c.w, c.h);
    Frame src = f;
    Frame out = downscale(std::move(f), c.k);
    ASSERT_EQ(out.W, c.ow);
    ASSERT_EQ(out.H, c.oh);
    ASSERT_EQ(out.Pix.size(), static_cast<size_t>(c.ow) * c.oh * 4);
    for (int y = 0; y < out.H; y++) {
      for (int x = 0; x < out.W; x++) {
        const uint8_t* o = out.Pix.data() + (static_cast<size_t>(y) * out.W + x) * 4;
        const uint8_t* s = src.Pix.data() + (static_cast<size_t>(c.k) * y * src.W + c.k * x) * 4;
        ASSERT_EQ(std::memcmp(o, s, 4), 0) << c.w << "x" << c.h << " pixel " << x << "," << y;
      }
    }
  }
}

TEST(Tiles, DownscaleByOneIsTheFrameItself) {
  Frame f = testutil::Coordinates(1080, 1920);  // portrait: never reduced
  ASSERT_EQ(scale(f.W), 1);
  const uint8_t* pixels = f.Pix.data();
  Frame out = downscale(std::move(f), scale(1080));
  EXPECT_EQ(out.W, 1080);
  EXPECT_EQ(out.H, 1920);
  EXPECT_EQ(out.Pix.data(), pixels);  // not copied
}

// A 4K screen goes out as 1080p tile frames; a portrait one unreduced.
TEST(Tiles, ReducedFramesInTheHeaders) {
  struct Case {
    int w, h, fw, fh;
    size_t tiles;
  } cases[] = {{3840, 2160, 1920, 1080, 135}, {1080, 1920, 1080, 1920, 9 * 15}, {5120, 1440, 1706, 480, 14 * 4}};
  for (const Case& c : cases) {
    Frame f = Pattern(c.w, c.h, 7);
    Frame reduced = downscale(std::move(f), scale(c.w));
    Encoder enc;
    auto out = enc.encode(reduced, true);
    ASSERT_EQ(out.size(), c.tiles) << c.w << "x" << c.h;
    for (const auto& m : out) {
      Header hd = ParseHeader(m);
      EXPECT_EQ(hd.fw, c.fw);
      EXPECT_EQ(hd.fh, c.fh);
    }
  }
}

// The grid, the order, the flags and the headers of full batches.
TEST(Tiles, FullBatches) {
  struct Case {
    int w, h, cols, rows, lastW, lastH;
  } cases[] = {
      {1366, 768, 11, 6, 86, 128},
      {1920, 1080, 15, 9, 128, 56},
      {128, 128, 1, 1, 128, 128},
      {129, 1, 2, 1, 1, 1},
      {1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Frame f = Pattern(c.w, c.h, 1);
    Encoder enc;
    auto out = enc.encode(f, false);  // a new encoder's first frame is full anyway
    ASSERT_EQ(out.size(), static_cast<size_t>(c.cols * c.rows));
    for (size_t i = 0; i < out.size(); i++) {
      Header hd = ParseHeader(out[i]);
      const int col = static_cast<int>(i) % c.cols, row = static_cast<int>(i) / c.cols;
      EXPECT_EQ(hd.kind, 0x54);
      EXPECT_EQ(hd.flags, i + 1 == out.size() ? 1 : 0) << i;
      EXPECT_EQ(hd.reserved, 0);
      EXPECT_EQ(hd.fw, c.w);
      EXPECT_EQ(hd.fh, c.h);
      EXPECT_EQ(hd.x, col * 128);
      EXPECT_EQ(hd.y, row * 128);
      EXPECT_EQ(hd.w, col == c.cols - 1 ? c.lastW : 128);
      EXPECT_EQ(hd.h, row == c.rows - 1 ? c.lastH : 128);
      ExpectTileMatches(out[i], f);
    }
  }
}

TEST(Tiles, UnchangedFramesSendNothingUnlessFull) {
  Frame f = Pattern(1920, 1080, 3);
  Encoder enc;
  ASSERT_EQ(enc.encode(f, true).size(), 135u);
  EXPECT_TRUE(enc.encode(f, false).empty());
  Frame copy = f;  // equal pixels in another array
  EXPECT_TRUE(enc.encode(copy, false).empty());
  auto again = enc.encode(f, true);
  ASSERT_EQ(again.size(), 135u);
  EXPECT_EQ(ParseHeader(again.back()).flags, 1);
  EXPECT_TRUE(enc.encode(f, false).empty());
}

// One changed pixel anywhere, also the fourth byte of a pixel and the last
// pixel of the frame, gives exactly its tile, flagged as the batch's last.
TEST(Tiles, OneChangedPixelOneTile) {
  struct Case {
    int x, y, byte;
  } cases[] = {{0, 0, 0}, {700, 300, 2}, {1919, 1079, 1}, {1919, 1079, 3}, {127, 1024, 0}, {128, 127, 3}};
  Frame f = Pattern(1920, 1080, 5);
  Encoder enc;
  ASSERT_EQ(enc.encode(f, true).size(), 135u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    f.Pix[(static_cast<size_t>(c.y) * f.W + c.x) * 4 + c.byte] ^= 0x40;
    auto out = enc.encode(f, false);
    ASSERT_EQ(out.size(), 1u);
    Header hd = ParseHeader(out[0]);
    EXPECT_EQ(hd.flags, 1);
    EXPECT_EQ(hd.x, c.x / 128 * 128);
    EXPECT_EQ(hd.y, c.y / 128 * 128);
    EXPECT_EQ(hd.w, 128);
    EXPECT_EQ(hd.h, c.y >= 1024 ? 56 : 128);
    ExpectTileMatches(out[0], f);
    EXPECT_TRUE(enc.encode(f, false).empty());  // and it is not sent again
  }
}

TEST(Tiles, ChangedTilesInRowMajorOrder) {
  Frame f = Pattern(1366, 768, 9);
  Encoder enc;
  ASSERT_EQ(enc.encode(f, true).size(), 66u);
  // Change tiles (row, column) in an order other than the sending order.
  const std::pair<int, int> changed[] = {{5, 10}, {0, 3}, {2, 0}, {2, 7}, {0, 0}};
  for (auto [r, c] : changed) f.Pix[(static_cast<size_t>(r * 128 + 5) * f.W + c * 128 + 5) * 4] ^= 1;
  auto out = enc.encode(f, false);
  ASSERT_EQ(out.size(), 5u);
  const std::pair<int, int> want[] = {{0, 0}, {0, 3}, {2, 0}, {2, 7}, {5, 10}};
  for (size_t i = 0; i < out.size(); i++) {
    Header hd = ParseHeader(out[i]);
    EXPECT_EQ(hd.y, want[i].first * 128);
    EXPECT_EQ(hd.x, want[i].second * 128);
    EXPECT_EQ(hd.w, want[i].second == 10 ? 86 : 128);
    EXPECT_EQ(hd.flags, i == 4 ? 1 : 0);
    ExpectTileMatches(out[i], f);
  }
}

// Changes one pixel in each named tile (index = row * columns + column).
void Touch(Frame& f, std::initializer_list<int> tiles, uint8_t v) {
  const int cols = (f.W + 127) / 128;
  for (int t : tiles) f.Pix[(static_cast<size_t>(t / cols * 128 + 3) * f.W + t % cols * 128 + 3) * 4] = v;
}

std::vector<int> TileIndexes(const std::vector<std::string>& out, int cols) {
  std::vector<int> idx;
  for (const auto& m : out) idx.push_back(ParseHeader(m).y / 128 * cols + ParseHeader(m).x / 128);
  return idx;
}

// A slice takes the pointer's tile first, then tiles that had been still, then
// the busy ones, longest waiting first; what does not fit stays owed and goes
// later with the content of then.
TEST(Tiles, SlicesSendTheMostUrgentTilesFirst) {
  Frame f = Pattern(1024, 256, 3);  // 8 x 2 tiles
  Encoder enc;
  ASSERT_EQ(enc.encode(f, true).size(), 16u);
  Slice unlimited;
  // Tiles 0 to 7 change in every frame: busy.
  for (uint8_t n = 1; n <= 4; n++) {
    Touch(f, {0, 1, 2, 3, 4, 5, 6, 7}, n);
    ASSERT_EQ(enc.encodeSlice(f, unlimited).tiles.size(), 8u);
  }
  Touch(f, {0, 1, 2, 3, 4, 5, 6, 7, 9, 12}, 50);
  Slice ranked;
  ranked.maxBytes = SIZE_MAX - 1;  // limited, though all of them fit
  ranked.firstX = 3 * 128 + 10;  // tile 11, which did not change: no place of its own
  ranked.firstY = 128 + 10;
  SliceResult r = enc.encodeSlice(f, ranked);
  EXPECT_EQ(TileIndexes(r.tiles, 8), (std::vector<int>{9, 12, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.moved, 10u);
  EXPECT_EQ(r.owed, 0u);
  EXPECT_EQ(ParseHeader(r.tiles.back()).flags, 1);

  // Room for one tile: the pointer's goes first; the others stay owed.
  Touch(f, {0, 1, 2, 3, 4, 5, 6, 7, 13}, 60);
  Slice one;
  one.maxBytes = 1;
  one.firstX = 7 * 128;  // tile 7, busy, but the pointer is there
  one.firstY = 0;
  r = enc.encodeSlice(f, one);
  EXPECT_EQ(TileIndexes(r.tiles, 8), (std::vector<int>{7}));
  EXPECT_EQ(ParseHeader(r.tiles[0]).flags, 1);
  EXPECT_EQ(r.owed, 8u);
  // Room for one again: tile 13 had been still before it changed.
  one.firstX = -1;
  r = enc.encodeSlice(f, one);
  EXPECT_EQ(TileIndexes(r.tiles, 8), (std::vector<int>{13}));
  // The owed tiles go with their newest content, in row-major order when they all fit.
  Touch(f, {2}, 70);
  r = enc.encodeSlice(f, unlimited);
  EXPECT_EQ(TileIndexes(r.tiles, 8), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  for (const auto& m : r.tiles) ExpectTileMatches(m, f);
  EXPECT_TRUE(enc.encodeSlice(f, unlimited).tiles.empty());
  // Without a limit the pointer's tile still comes first.
  Touch(f, {1, 5, 14}, 80);
  Slice pointed;
  pointed.firstX = 5 * 128 + 1;
  pointed.firstY = 1;
  EXPECT_EQ(TileIndexes(enc.encodeSlice(f, pointed).tiles, 8), (std::vector<int>{5, 1, 14}));
}

// Tiles sent below quality 70 go again at 70 once they stand still and room is
// left; encode itself never sends unchanged tiles again.
TEST(Tiles, TilesSentBelowSeventyAreSharpenedWhenRoomIsLeft) {
  Frame f = Pattern(512, 256, 5);  // 4 x 2 tiles
  Encoder enc;
  Slice low;
  low.quality = 30;
  low.full = true;
  SliceResult r = enc.encodeSlice(f, low);
  ASSERT_EQ(r.tiles.size(), 8u);
  for (const auto& m : r.tiles) EXPECT_NEAR(QualityOf(m), 30, 2);
  EXPECT_EQ(r.changedSent, 8u);
  EXPECT_EQ(r.owed, 0u);
  EXPECT_TRUE(enc.encode(f, false).empty());

  low.full = false;
  low.maxBytes = 1;
  Touch(f, {6}, 9);
  r = enc.encodeSlice(f, low);  // the changed tile first, at the slice's quality
  ASSERT_EQ(TileIndexes(r.tiles, 4), (std::vector<int>{6}));
  EXPECT_NEAR(QualityOf(r.tiles[0]), 30, 2);
  EXPECT_EQ(r.owed, 7u);  // the other seven are still to sharpen
  r = enc.encodeSlice(f, low);
  ASSERT_EQ(r.tiles.size(), 1u);
  EXPECT_NEAR(QualityOf(r.tiles[0]), 70, 2);
  EXPECT_EQ(r.changedSent, 0u);
  low.maxBytes = SIZE_MAX;
  r = enc.encodeSlice(f, low);
  EXPECT_EQ(r.tiles.size(), 7u);
  for (const auto& m : r.tiles) {
    EXPECT_NEAR(QualityOf(m), 70, 2);
    ExpectTileMatches(m, f);
  }
  EXPECT_TRUE(enc.encodeSlice(f, low).tiles.empty());  // all sharp now
}

// A new size starts a new grid: every tile goes out, even where the pixels
// equal those of the tile last sent at that place.
TEST(Tiles, SizeChangeSendsTheWholeGrid) {
  Frame small = Pattern(256, 256, 11);
  Frame wide = Pattern(384, 256, 11);
  for (int y = 0; y < 256; y++) {  // the left 256 columns are the small frame's
    std::memcpy(wide.Pix.data() + static_cast<size_t>(y) * 384 * 4, small.Pix.data() + static_cast<size_t>(y) * 256 * 4,
                256 * 4);
  }
  Encoder enc;
  ASSERT_EQ(enc.encode(small, false).size(), 4u);
  EXPECT_TRUE(enc.encode(small, false).empty());
  EXPECT_EQ(enc.encode(wide, false).size(), 6u);
  EXPECT_TRUE(enc.encode(wide, false).empty());
  EXPECT_EQ(enc.encode(small, false).size(), 4u);  // and back
  // Same tile count, other size: 1920x1080 and 1920x1100 both have 135 tiles.
  Frame a = Pattern(1920, 1080, 2), b = Pattern(1920, 1100, 2);
  ASSERT_EQ(enc.encode(a, false).size(), 135u);
  auto out = enc.encode(b, false);
  ASSERT_EQ(out.size(), 135u);
  EXPECT_EQ(ParseHeader(out.back()).h, 1100 - 1024);
}

// Two tile contents with one hash: the second is taken for the first and not
// sent until the next full frame. The test checks the collision itself first.
TEST(Tiles, SameHashIsNotResent) {
  Frame f = Pattern(256, 128, 4);
  Frame g = f;
  testutil::PlantCollision(f, g);
  ASSERT_NE(f.Pix, g.Pix);
  const size_t stride = 4 * 256;
  ASSERT_EQ(Fnv1a(f.Pix.data(), stride, 128, 128), Fnv1a(g.Pix.data(), stride, 128, 128));
  ASSERT_EQ(std::memcmp(f.Pix.data() + 512, g.Pix.data() + 512, 512), 0) << "only the first tile differs";

  Encoder enc;
  ASSERT_EQ(enc.encode(f, true).size(), 2u);
  EXPECT_TRUE(enc.encode(g, false).empty());
  auto full = enc.encode(g, true);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0], tile(g, 0, 0, 128, 128));
}

TEST(Tiles, TileAlone) {
  Frame f = Pattern(300, 200, 6);
  std::string m = tile(f, 256, 128, 44, 72);
  ASSERT_FALSE(m.empty());
  Header hd = ParseHeader(m);
  EXPECT_EQ(hd.kind, 0x54);
  EXPECT_EQ(hd.flags, 0);
  EXPECT_EQ(hd.fw, 300);
  EXPECT_EQ(hd.fh, 200);
  EXPECT_EQ(hd.x, 256);
  EXPECT_EQ(hd.y, 128);
  EXPECT_EQ(hd.w, 44);
  EXPECT_EQ(hd.h, 72);
  ExpectTileMatches(m, f);
  // Rectangles outside the frame give nothing.
  EXPECT_TRUE(tile(f, 257, 128, 44, 72).empty());
  EXPECT_TRUE(tile(f, -1, 0, 10, 10).empty());
  EXPECT_TRUE(tile(f, 0, 0, 0, 10).empty());
  EXPECT_TRUE(tile(f, 0, 190, 10, 11).empty());
  // Other qualities give other images of the same tile.
  std::string q30 = tile(f, 0, 0, 128, 128, 30), q95 = tile(f, 0, 0, 128, 128, 95);
  EXPECT_LT(q30.size(), q95.size());
}

// A large header field is cut to its low 16 bits.
TEST(Tiles, HeaderFieldsKeepTheirLow16Bits) {
  Frame f = Pattern(8, 70000, 1);
  std::string m = tile(f, 0, 69990, 8, 10);
  ASSERT_FALSE(m.empty());
  Header hd = ParseHeader(m);
  EXPECT_EQ(hd.fh, 70000 & 0xffff);
  EXPECT_EQ(hd.y, 69990 & 0xffff);
}

TEST(Tiles, MalformedFramesGiveNothing) {
  Encoder enc;
  Frame empty;
  EXPECT_TRUE(enc.encode(empty, true).empty());
  Frame shortPix = Pattern(64, 64, 1);
  shortPix.Pix.resize(shortPix.Pix.size() - 1);
  EXPECT_TRUE(enc.encode(shortPix, true).empty());
  EXPECT_TRUE(tile(shortPix, 0, 0, 8, 8).empty());
  // The next whole frame is sent in full.
  EXPECT_EQ(enc.encode(Pattern(64, 64, 1), false).size(), 1u);
}

// A moved encoder keeps its grid and hashes; the one moved from starts afresh.
TEST(Tiles, MovedEncoder) {
  Frame f = Pattern(300, 200, 8);
  Encoder a;
  ASSERT_EQ(a.encode(f, false).size(), 6u);
  Encoder b = std::move(a);
  EXPECT_TRUE(b.encode(f, false).empty());
  EXPECT_EQ(a.encode(f, false).size(), 6u);  // NOLINT(bugprone-use-after-move): it may be used again
  Encoder c;
  c = std::move(b);
  EXPECT_TRUE(c.encode(f, false).empty());
}

// Many encoders side by side (each with its helper thread), many batches: the
// tile frames of a batch do not depend on which thread encoded them.
TEST(Tiles, BatchesDoNotDependOnTheThreads) {
  Frame f = Pattern(1366, 768, 13);
  std::vector<std::string> want;
  for (int y = 0; y < 768; y += 128) {
    for (int x = 0; x < 1366; x += 128) want.push_back(tile(f, x, y, std::min(128, 1366 - x), std::min(128, 768 - y)));
  }
  want.back()[1] = 1;
  for (int round = 0; round < 3; round++) {
    Encoder a, b;
    EXPECT_EQ(a.encode(f, true), want);
    EXPECT_EQ(b.encode(f, true), want);
    EXPECT_EQ(a.encode(f, true), want);
  }
}

}  // namespace
}  // namespace zelk::screen
