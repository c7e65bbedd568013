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
  std::vector<int> later;       // tiles to sharpen when room is left
  std::vector<uint64_t> keys;   // for the order of a slice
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
  wk.later.reserve(wk.tiles.size());
  wk.keys.reserve(wk.tiles.size());
  hashes_.assign(wk.tiles.size(), 0);
  sentQuality_.assign(wk.tiles.size(), 0);
  forced_.assign(wk.tiles.size(), 0);
  previous_.assign(wk.tiles.size(), 0);
  activity_.assign(wk.tiles.size(), 0);
  waiting_.assign(wk.tiles.size(), 0);
  calm_.assign(wk.tiles.size(), 0);
  width_ = w;
  height_ = h;
}

std::vector<std::string> Encoder::encode(const Frame& frame, bool full) {
  Slice s;
  s.full = full;
  s.quality = quality_;
  s.sharpen = false;
  return encodeSlice(frame, s).tiles;
}

SliceResult Encoder::encodeSlice(const Frame& frame, const Slice& slice) {
  SliceResult res;
  std::vector<std::string>& out = res.tiles;
  if (!work_) work_ = std::make_unique<Work>(quality_);  // moved from: start afresh
  bool full = slice.full;
  const int w = frame.W > 0 ? frame.W : 0, h = frame.H > 0 ? frame.H : 0;
  const int cols = (w + kTileSize - 1) / kTileSize;
  const size_t count = static_cast<size_t>(cols) * ((h + kTileSize - 1) / kTileSize);
  if (frame.W != width_ || frame.H != height_ || count != hashes_.size()) {
    newGrid(frame.W, frame.H);
    full = true;
  }
  if (!wholePixels(frame)) return res;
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

  // Sorting keys: tiles that were busy when they began to wait after those
  // that had been still, then the frame they began waiting in, then the index.
  constexpr int kIndexBits = 24;
  constexpr uint8_t kBusy = 32;  // a change in one of the last two frames
  frames_++;
  const bool ordered = slice.maxBytes == SIZE_MAX;
  wk.todo.clear();
  wk.later.clear();
  wk.keys.clear();
  for (size_t i = 0; i < wk.tiles.size(); i++) {
    const bool moved = wk.fresh[i] != previous_[i];
    const uint8_t before = activity_[i];
    activity_[i] = static_cast<uint8_t>(activity_[i] / 2 + (moved ? 64 : 0));
    previous_[i] = wk.fresh[i];
    res.moved += moved;
    if (full) forced_[i] = 1;
    if (forced_[i] || wk.fresh[i] != hashes_[i]) {
      if (!waiting_[i]) {
        waiting_[i] = frames_;
        calm_[i] = before < kBusy;
      }
      if (ordered) {
        wk.todo.push_back(static_cast<int>(i));
      } else {
        wk.keys.push_back((uint64_t{!calm_[i]} << 62) | (waiting_[i] << kIndexBits) | i);
      }
    } else {
      waiting_[i] = 0;
      if (slice.sharpen && sentQuality_[i] != 0 && sentQuality_[i] < kQuality) wk.later.push_back(static_cast<int>(i));
    }
  }
  if (!ordered) {
    std::sort(wk.keys.begin(), wk.keys.end());
    for (uint64_t k : wk.keys) wk.todo.push_back(static_cast<int>(k & ((uint64_t{1} << kIndexBits) - 1)));
  }
  if (slice.firstX >= 0 && slice.firstY >= 0 && slice.firstX < w && slice.firstY < h) {
    const int first = slice.firstY / kTileSize * cols + slice.firstX / kTileSize;
    auto at = std::find(wk.todo.begin(), wk.todo.end(), first);
    if (at != wk.todo.end()) std::rotate(wk.todo.begin(), at, at + 1);
  }
  const size_t changed = wk.todo.size();
  wk.todo.insert(wk.todo.end(), wk.later.begin(), wk.later.end());
  if (wk.todo.empty()) return res;

  out.resize(wk.todo.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> bytes{0};
  auto encodeTiles = [&](int worker) {
    JpegCompressor& jpeg = *wk.jpeg[worker];
    for (;;) {
      if (bytes.load(std::memory_order_relaxed) >= slice.maxBytes) return;
      const size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= wk.todo.size()) return;
      const TileRect& t = wk.tiles[wk.todo[k]];
      jpeg.SetQuality(k < changed ? slice.quality : kQuality);
      out[k] = tileFrame(jpeg, frame, t.X, t.Y, t.W, t.H);
      bytes.fetch_add(out[k].size(), std::memory_order_relaxed);
    }
  };
  // A slice with a limit is encoded on this thread alone, so that it ends at
  // the same tile however the threads run; it is small anyway (a slow link's).
  if (ordered && wk.helper && wk.todo.size() >= kSharedTiles) {
    wk.helper->Run(encodeTiles);
  } else {
    encodeTiles(0);
  }
  // Every tile taken was encoded: the ones sent are a prefix of the list.
  const size_t taken = std::min(next.load(), wk.todo.size());

  // The hashes describe what the viewer was sent: a tile that failed to
  // encode keeps its old entry, so it goes out again once it differs from it.
  size_t kept = 0;
  for (size_t k = 0; k < taken; k++) {
    if (out[k].empty()) continue;
    const int i = wk.todo[k];
    hashes_[i] = wk.fresh[i];
    sentQuality_[i] = static_cast<uint8_t>(k < changed ? slice.quality : kQuality);
    forced_[i] = 0;
    waiting_[i] = 0;
    if (k < changed) {
      res.changedSent++;
      res.changedBytes += out[k].size();
    }
    if (kept != k) out[kept] = std::move(out[k]);
    kept++;
  }
  out.resize(kept);
  res.owed = wk.todo.size() - kept;
  if (!out.empty()) out.back()[1] = static_cast<char>(out.back()[1] | kLastTileFlag);
  return res;
}

std::string tile(const Frame& frame, int x, int y, int w, int h, int quality) {
  if (!wholePixels(frame) || x < 0 || y < 0 || w <= 0 || h <= 0 || x > frame.W - w || y > frame.H - h) return {};
  return tileFrame(threadCompressor(quality), frame, x, y, w, h);
}

}  // namespace zelk::screen
