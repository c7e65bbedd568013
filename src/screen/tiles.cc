#include "screen/tiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <thread>

#include "screen/fnv.h"
#include "screen/helper_thread.h"
#include "screen/jpeg.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelk::screen {

namespace {

// Batches shared with the helper thread: below these sizes waking it costs
// about what it saves.
constexpr size_t kSharedTiles = 4;
constexpr int kSharedHashGroups = 2;

size_t pixelBytes(int w, int h) { return 4 * static_cast<size_t>(w) * static_cast<size_t>(h); }

bool wholePixels(const Frame& f) { return f.W > 0 && f.H > 0 && f.Pix.size() >= pixelBytes(f.W, f.H); }

void putLE16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xff);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

// The tile frame of a rectangle that lies inside the frame.
std::string tileFrame(JpegCompressor& jpeg, const Frame& f, int x, int y, int w, int h) {
  const size_t stride = 4 * static_cast<size_t>(f.W);
  std::span<uint8_t> msg =
      jpeg.Compress(f.Pix.data() + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x), stride, w, h,
                    kTileHeaderSize);
  if (msg.empty()) return {};
  uint8_t* hdr = msg.data();
  hdr[0] = kTileKind;
  hdr[1] = hdr[2] = hdr[3] = 0;
  putLE16(hdr + 4, f.W);  // each cut to its low 16 bits
  putLE16(hdr + 6, f.H);
  putLE16(hdr + 8, x);
  putLE16(hdr + 10, y);
  putLE16(hdr + 12, w);
  putLE16(hdr + 14, h);
  return std::string(reinterpret_cast<const char*>(msg.data()), msg.size());
}

JpegCompressor& threadCompressor(int quality) {
  thread_local std::unique_ptr<JpegCompressor> jpeg;
  if (!jpeg || jpeg->quality() != quality) jpeg = std::make_unique<JpegCompressor>(quality);
  return *jpeg;
}

}  // namespace

int scale(int w) { return w <= kMaxWidth ? 1 : w / (kMaxWidth + 1) + 1; }

Frame downscale(Frame frame, int k) {
  if (k <= 1) return frame;
  const int w = frame.W > 0 ? frame.W / k : 0;
  const int h = frame.H > 0 ? frame.H / k : 0;
  if (!wholePixels(frame)) return Frame{w, h, {}};
  // In place: pixel (x, y) goes to an index no larger than that of its source
  // (k*x, k*y), and every later source lies beyond it, so a forward pass only
  // ever overwrites pixels it has already read.
  uint8_t* pix = frame.Pix.data();
  const size_t stride = 4 * static_cast<size_t>(frame.W);
  uint8_t* dst = pix;
  for (int y = 0; y < h; y++) {
    const uint8_t* src = pix + static_cast<size_t>(k) * y * stride;
    int x = 0;
#if defined(__SSE2__)
    if (k == 2) {
      // Four pixels from eight: both loads come before the store, which ends
      // at or before the next loads begin.
      for (; x + 4 <= w; x += 4) {
        __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * x)));
        __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * x + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
      }
    }
#endif
    for (; x < w; x++) std::memmove(dst + 4 * x, src + 4 * static_cast<size_t>(k) * x, 4);
    dst += 4 * static_cast<size_t>(w);
  }
  frame.W = w;
  frame.H = h;
  frame.Pix.resize(pixelBytes(w, h));
  return frame;
}

struct Encoder::Work {
  explicit Work(int quality) {
    jpeg[0] = std::make_unique<JpegCompressor>(quality);
    if (std::thread::hardware_concurrency() >= 2) {
      jpeg[1] = std::make_unique<JpegCompressor>(quality);
      helper = std::make_unique<HelperThread>();
    }
  }

  std::vector<TileRect> tiles;  // the grid, row-major
  TileHasher hasher;
  std::vector<uint64_t> fresh;  // this frame's hash of each tile
  std::vector<int> todo;        // the tiles to send
  std::unique_ptr<JpegCompressor> jpeg[2];  // one per thread: the caller's, the helper's
  std::unique_ptr<HelperThread> helper;     // none on a single processor
};

Encoder::Encoder(int quality) : quality_(quality), work_(std::make_unique<Work>(quality)) {}

Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

void Encoder::newGrid(int w, int h) {
  const int cols = w > 0 ? (w + kTileSize - 1) / kTileSize : 0;
  const int rows = h > 0 ? (h + kTileSize - 1) / kTileSize : 0;
  Work& wk = *work_;
  wk.tiles.clear();
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < cols; c++) {
      const int x = c * kTileSize, y = r * kTileSize;
      wk.tiles.push_back({x, y, std::min(kTileSize, w - x), std::min(kTileSize, h - y)});
    }
  }
  wk.hasher = TileHasher(wk.tiles, 4 * static_cast<size_t>(w > 0 ? w : 0));
  wk.fresh.assign(wk.tiles.size(), 0);
  wk.todo.reserve(wk.tiles.size());
  hashes_.assign(wk.tiles.size(), 0);
  width_ = w;
  height_ = h;
}

std::vector<std::string> Encoder::encode(const Frame& frame, bool full) {
  std::vector<std::string> out;
  if (!work_) work_ = std::make_unique<Work>(quality_);  // moved from: start afresh
  const int w = frame.W > 0 ? frame.W : 0, h = frame.H > 0 ? frame.H : 0;
  const size_t count = static_cast<size_t>((w + kTileSize - 1) / kTileSize) * ((h + kTileSize - 1) / kTileSize);
  if (frame.W != width_ || frame.H != height_ || count != hashes_.size()) {
    newGrid(frame.W, frame.H);
    full = true;
  }
  if (!wholePixels(frame)) return out;
  Work& wk = *work_;
  const uint8_t* pix = frame.Pix.data();

  const int groups = wk.hasher.groups();
  if (wk.helper && groups >= kSharedHashGroups) {
    std::atomic<int> next{0};
    auto hash = [&](int) {
      for (int g; (g = next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
        wk.hasher.HashGroup(g, pix, wk.fresh.data());
      }
    };
    wk.helper->Run(hash);
  } else {
    wk.hasher.Hash(pix, wk.fresh.data());
  }

  wk.todo.clear();
  for (size_t i = 0; i < wk.tiles.size(); i++) {
    if (full || wk.fresh[i] != hashes_[i]) wk.todo.push_back(static_cast<int>(i));
  }
  if (wk.todo.empty()) return out;

  out.resize(wk.todo.size());
  std::atomic<size_t> next{0};
  auto encodeTiles = [&](int worker) {
    JpegCompressor& jpeg = *wk.jpeg[worker];
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < wk.todo.size();) {
      const TileRect& t = wk.tiles[wk.todo[k]];
      out[k] = tileFrame(jpeg, frame, t.X, t.Y, t.W, t.H);
    }
  };
  if (wk.helper && wk.todo.size() >= kSharedTiles) {
    wk.helper->Run(encodeTiles);
  } else {
    encodeTiles(0);
  }

  // The hashes describe what the viewer was sent: a tile that failed to
  // encode keeps its old entry, so it goes out again once it differs from it.
  size_t kept = 0;
  for (size_t k = 0; k < out.size(); k++) {
    if (out[k].empty()) continue;
    hashes_[wk.todo[k]] = wk.fresh[wk.todo[k]];
    if (kept != k) out[kept] = std::move(out[k]);
    kept++;
  }
  out.resize(kept);
  if (!out.empty()) out.back()[1] = static_cast<char>(out.back()[1] | kLastTileFlag);
  return out;
}

std::string tile(const Frame& frame, int x, int y, int w, int h, int quality) {
  if (!wholePixels(frame) || x < 0 || y < 0 || w <= 0 || h <= 0 || x > frame.W - w || y > frame.H - h) return {};
  return tileFrame(threadCompressor(quality), frame, x, y, w, h);
}

}  // namespace zelk::screen
