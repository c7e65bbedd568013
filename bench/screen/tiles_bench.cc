// The tile encoder on a synthetic 1920x1080 desktop (wallpaper gradient,
// windows with title bars and text, a taskbar, a photo): deciding that an
// unchanged frame is unchanged against a memcmp of the frame with a copy, and
// encoding a full frame (135 tiles) against libjpeg-turbo encoding the frame as
// one image with the same settings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "compare.h"
#include "screen/fnv.h"
#include "screen/jpeg.h"
#include "screen/tiles.h"

namespace zelk::screen {
namespace {

class Canvas {
 public:
  Canvas(int w, int h) : f_{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)} {}

  void Set(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= f_.W || y >= f_.H) return;
    uint8_t* p = f_.Pix.data() + (static_cast<size_t>(y) * f_.W + x) * 4;
    p[0] = Clamp(b);
    p[1] = Clamp(g);
    p[2] = Clamp(r);
    p[3] = 0;
  }
  void Fill(int x0, int y0, int w, int h, int r, int g, int b) {
    for (int y = y0; y < y0 + h; y++)
      for (int x = x0; x < x0 + w; x++) Set(x, y, r, g, b);
  }
  Frame Take() { return std::move(f_); }

 private:
  static uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
  Frame f_;
};

// Lines of glyph-like marks, 7x13 cells: what text does to a tile.
void Text(Canvas& c, std::mt19937& rng, int x0, int y0, int w, int h, int ink) {
  for (int y = y0 + 6; y + 13 < y0 + h; y += 18) {
    int len = static_cast<int>(rng() % static_cast<unsigned>(w / 7));
    for (int i = 0; i < len; i++) {
      int cx = x0 + 6 + i * 7;
      if (rng() % 6 == 0) continue;  // a space
      uint32_t glyph = static_cast<uint32_t>(rng());
      for (int gy = 0; gy < 9; gy++)
        for (int gx = 0; gx < 5; gx++)
          if (glyph >> ((gy * 5 + gx) % 32) & 1) c.Set(cx + gx, y + 2 + gy, ink, ink, ink + 10);
    }
  }
}

Frame Desktop() {
  const int W = 1920, H = 1080;
  Canvas c(W, H);
  std::mt19937 rng(2024);
  // Wallpaper: a diagonal gradient.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) c.Set(x, y, 30 + x * 60 / W, 60 + y * 80 / H, 140 + (x + y) * 80 / (W + H));
  // Windows, back to front: border, title bar, toolbar, white page with text.
  struct Win {
    int x, y, w, h;
  } wins[] = {{80, 60, 900, 700}, {620, 180, 1000, 640}, {1180, 90, 640, 420}, {260, 520, 760, 460}};
  for (const Win& w : wins) {
    c.Fill(w.x - 1, w.y - 1, w.w + 2, w.h + 2, 90, 90, 100);
    for (int y = 0; y < 30; y++) c.Fill(w.x, w.y + y, w.w, 1, 40 + y, 90 + y, 170 + y);  // title bar
    Text(c, rng, w.x + 8, w.y + 4, w.w / 3, 24, 250);
    c.Fill(w.x, w.y + 30, w.w, 34, 240, 240, 240);  // toolbar with buttons
    for (int b = 0; b < 8; b++) c.Fill(w.x + 8 + b * 34, w.y + 35, 26, 24, 200, 205, 215);
    c.Fill(w.x, w.y + 64, w.w, w.h - 64, 255, 255, 255);
    Text(c, rng, w.x + 10, w.y + 70, w.w - 20, w.h - 80, 30);
  }
  // A photo in the second window: soft shapes and fine grain.
  const int px = 700, py = 260, pw = 820, ph = 520;
  std::normal_distribution<double> grain(0, 6);
  for (int y = 0; y < ph; y++) {
    for (int x = 0; x < pw; x++) {
      double s = std::sin(x * 0.013) * std::cos(y * 0.021) + std::sin((x + 2 * y) * 0.007);
      double sky = 1.0 - static_cast<double>(y) / ph;
      c.Set(px + x, py + y, static_cast<int>(90 + 60 * s + 40 * sky + grain(rng)),
            static_cast<int>(110 + 50 * s + 30 * sky + grain(rng)),
            static_cast<int>(80 + 30 * s + 120 * sky + grain(rng)));
    }
  }
  // Taskbar with icons.
  c.Fill(0, H - 40, W, 40, 32, 34, 40);
  for (int i = 0; i < 12; i++) c.Fill(12 + i * 48, H - 32, 24, 24, 60 + i * 15, 200 - i * 10, 120 + i * 9);
  Text(c, rng, W - 160, H - 34, 150, 30, 230);
  return c.Take();
}

const Frame& TheDesktop() {
  static const Frame f = Desktop();
  return f;
}

void BM_MemcmpFrame(benchmark::State& state) {
  const Frame& f = TheDesktop();
  std::vector<uint8_t> copy = f.Pix;
  for (auto _ : state) {
    int r = std::memcmp(f.Pix.data(), copy.data(), copy.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.Pix.size()));
}

// What the stream loop does with an unchanged 1080p screen: the reduction
// (none at this width) and the hash of every tile; nothing is encoded.
void BM_UnchangedFrame(benchmark::State& state) {
  Frame f = TheDesktop();
  Encoder enc;
  if (enc.encode(f, true).size() != 135) state.SkipWithError("not 135 tiles");
  for (auto _ : state) {
    const int k = scale(f.W);
    Frame reduced = downscale(std::move(f), k);
    auto out = enc.encode(reduced, false);
    if (!out.empty()) state.SkipWithError("an unchanged frame sent tiles");
    f = std::move(reduced);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.Pix.size()));
}

void BM_FullFrame(benchmark::State& state) {
  const Frame& f = TheDesktop();
  Encoder enc;
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = enc.encode(f, true);
    if (out.size() != 135) state.SkipWithError("not 135 tiles");
    bytes = 0;
    for (const auto& m : out) bytes += m.size();
  }
  state.counters["kB"] = static_cast<double>(bytes) / 1e3;
}

// The baseline: the same frame as one JPEG image, same settings, same library.
void BM_OneImage(benchmark::State& state) {
  const Frame& f = TheDesktop();
  JpegCompressor jpeg(kQuality);
  size_t bytes = 0;
  for (auto _ : state) {
    auto img = jpeg.Compress(f.Pix.data(), 4 * static_cast<size_t>(f.W), f.W, f.H, 0);
    if (img.empty()) state.SkipWithError("no image");
    bytes = img.size();
  }
  state.counters["kB"] = static_cast<double>(bytes) / 1e3;
}

// For information: the 135 tiles one after another on one thread, and the
// hash of every tile on one thread with each kernel this processor runs.
void BM_TilesOneThread(benchmark::State& state) {
  const Frame& f = TheDesktop();
  for (auto _ : state) {
    for (int y = 0; y < f.H; y += kTileSize) {
      for (int x = 0; x < f.W; x += kTileSize) {
        std::string m = tile(f, x, y, std::min(kTileSize, f.W - x), std::min(kTileSize, f.H - y));
        benchmark::DoNotOptimize(m);
      }
    }
  }
}

void Hash(benchmark::State& state, HashKernel k) {
  if (!KernelSupported(k)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const Frame& f = TheDesktop();
  std::vector<TileRect> tiles;
  for (int y = 0; y < f.H; y += kTileSize)
    for (int x = 0; x < f.W; x += kTileSize)
      tiles.push_back({x, y, std::min(kTileSize, f.W - x), std::min(kTileSize, f.H - y)});
  TileHasher hasher(tiles, 4 * static_cast<size_t>(f.W), k);
  std::vector<uint64_t> out(tiles.size());
  for (auto _ : state) {
    hasher.Hash(f.Pix.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.Pix.size()));
}
void BM_HashOneThreadAVX512(benchmark::State& state) { Hash(state, HashKernel::AVX512); }
void BM_HashOneThreadAVX2(benchmark::State& state) { Hash(state, HashKernel::AVX2); }
void BM_HashOneThreadPortable(benchmark::State& state) { Hash(state, HashKernel::Portable); }

BENCHMARK(BM_MemcmpFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TilesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashOneThreadAVX512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashOneThreadAVX2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashOneThreadPortable)->Unit(benchmark::kMillisecond)->UseRealTime();

using benchscreen::Compare;
const bool registered = Compare({"unchanged frame", "BM_MemcmpFrame", "BM_UnchangedFrame", 3.0}) &&
                        Compare({"full frame", "BM_OneImage", "BM_FullFrame", 1.3}) &&
                        Compare({"full frame on one thread", "BM_OneImage", "BM_TilesOneThread"}) &&
                        Compare({"hash on one thread, avx512", "BM_MemcmpFrame", "BM_HashOneThreadAVX512"}) &&
                        Compare({"hash on one thread, avx2", "BM_MemcmpFrame", "BM_HashOneThreadAVX2"}) &&
                        Compare({"hash on one thread, portable", "BM_MemcmpFrame", "BM_HashOneThreadPortable"});

}  // namespace
}  // namespace zelk::screen
