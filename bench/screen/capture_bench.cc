// X11 capture of one 1920x1080 frame through the MIT-SHM segment (and, for
// information, through XGetImage as on a remote display), against a memcpy of
// the same 8 MB measured in the same run; and XTest injection of a burst of
// input events, each event on its own against the burst as one. Each capture includes what the
// stream loop gets: the output's size read again, the server's copy into the
// segment, the copy into the frame's own pixels, and the cursor.
//
// Starts its own Xvfb at 1920x1080x24 (two: one without MIT-SHM), and stops
// them at exit; set ZELK_BENCH_DISPLAY to measure an existing display instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compare.h"
#include "screen/capturer.h"
#include "screen/injector.h"
// X11 last: its macros clash with names in the headers above.
#include "screen/xvfb.h"

namespace zelk::screen {
namespace {

constexpr size_t kFrameBytes = 1920 * 1080 * 4;

// Something like a desktop on the screen: coloured panels and stripes.
class Desktop {
 public:
  Desktop() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x2d5f8a;
    Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, w);
    GC gc = XCreateGC(dpy_, w, 0, nullptr);
    unsigned long colours[] = {0xf0f0f0, 0xffffff, 0x1e1e1e, 0xc8d7e6, 0x3c8c3c};
    for (int i = 0; i < 40; i++) {
      XSetForeground(dpy_, gc, colours[i % 5]);
      XFillRectangle(dpy_, w, gc, (i * 173) % 1700, (i * 97) % 900, 120 + (i * 31) % 400, 80 + (i * 17) % 300);
    }
    for (int y = 0; y < 1080; y += 3) {
      XSetForeground(dpy_, gc, static_cast<unsigned long>(y * 0x010101 / 5));
      XDrawLine(dpy_, w, gc, 1400, y, 1919, y);
    }
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }

 private:
  Display* dpy_;
};

void BM_Memcpy8MB(benchmark::State& state) {
  std::vector<uint8_t> src(kFrameBytes, 1), dst(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// The displays to measure, started on first use and stopped when the program ends.
struct Displays {
  std::unique_ptr<testing::Xvfb> shm, noShm;
  std::unique_ptr<Desktop> shmDesktop, noShmDesktop;
  std::string shmDisplay, getImageDisplay;
  Displays() {
    if (const char* d = std::getenv("ZELK_BENCH_DISPLAY")) {
      shmDisplay = getImageDisplay = d;
      return;
    }
    shm = std::make_unique<testing::Xvfb>("1920x1080x24");
    if (shm->ok()) {
      shmDisplay = shm->display();
      shmDesktop = std::make_unique<Desktop>();
    }
    noShm = std::make_unique<testing::Xvfb>("1920x1080x24", std::vector<std::string>{"-extension", "MIT-SHM"});
    if (noShm->ok()) {
      getImageDisplay = noShm->display();
      noShmDesktop = std::make_unique<Desktop>();
    }
  }
};

Displays& displays() {
  static Displays d;
  return d;
}

// Makes display the process's; false (the benchmark skipped) when it did not start.
bool useDisplay(benchmark::State& state, const std::string& display) {
  if (display.empty()) {
    state.SkipWithError("cannot start Xvfb");
    return false;
  }
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

void capture(benchmark::State& state, const std::string& display) {
  if (!useDisplay(state, display)) return;
  auto cap = NewCapturer();
  if (!cap.ok()) {
    state.SkipWithError(cap.err().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto f = (*cap)->Capture();
    if (!f.ok() || f->Pix.size() != kFrameBytes) {
      state.SkipWithError("capture failed or not 1920x1080");
      break;
    }
    benchmark::DoNotOptimize(f->Pix.data());
  }
}

void BM_CaptureShm(benchmark::State& state) { capture(state, displays().shmDisplay); }
void BM_CaptureGetImage(benchmark::State& state) { capture(state, displays().getImageDisplay); }

// 1,000 events as the input thread takes them after a busy moment: moves among
// clicks and keys, which are never collapsed.
constexpr int kBurstEvents = 1000;

void inject(benchmark::State& state, bool asBurst) {
  if (!useDisplay(state, displays().shmDisplay)) return;
  auto inj = NewInjector();
  if (!inj.ok()) {
    state.SkipWithError(inj.err().Text().c_str());
    return;
  }
  auto events = [](Injector& in) {
    for (int i = 0; i < kBurstEvents; i += 4) {
      in.Move((i % 800) / 1000.0, 0.5);
      in.Button(0, true);
      in.Button(0, false);
      in.Key("ShiftLeft", i % 8 == 0);
    }
  };
  for (auto _ : state) {
    if (asBurst) {
      (void)(*inj)->Burst(events);
    } else {
      events(**inj);  // each event alone: a flush and a round trip each
    }
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBurstEvents, benchmark::Counter::kIsRate);
  (*inj)->Close();
}

void BM_InjectEachAlone(benchmark::State& state) { inject(state, false); }
void BM_InjectBurst(benchmark::State& state) { inject(state, true); }

BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InjectEachAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InjectBurst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureShm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// Printed as ratios of medians by compare.cc's main.
const bool registered =
    benchscreen::Compare({"X11 capture of one 1920x1080 frame", "BM_Memcpy8MB", "BM_CaptureShm"}) &&
    benchscreen::Compare({"X11 capture of one 1920x1080 frame", "BM_Memcpy8MB", "BM_CaptureGetImage"}) &&
    benchscreen::Compare({"XTest injection of 1,000 events, as one burst", "BM_InjectEachAlone", "BM_InjectBurst"});

}  // namespace
}  // namespace zelk::screen

