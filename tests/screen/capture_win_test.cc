// The GDI capturer under Wine: a window of a known colour captured at its
// place, the DIB section kept between captures, Close twice, DPI awareness.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "screen/capturer.h"
#include "screen/capturer_win.h"

namespace zelk::screen {
namespace {

// A topmost borderless window filled with one colour, its messages pumped on
// this thread while the test waits.
class ColourWindow {
 public:
  ColourWindow(COLORREF colour, int x, int y, int w, int h) {
    brush_ = CreateSolidBrush(colour);
    // A class of its own: the class keeps the brush it was registered with.
    static int serial = 0;
    name_ = L"zelk-capture-test-" + std::to_wstring(++serial);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = brush_;
    wc.lpszClassName = name_.c_str();
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, x, y, w, h,
                            nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(hwnd_);
    Pump(500);
  }
  ~ColourWindow() {
    DestroyWindow(hwnd_);
    Pump(50);
    UnregisterClassW(name_.c_str(), GetModuleHandleW(nullptr));
    DeleteObject(brush_);
  }
  HWND hwnd() const { return hwnd_; }
  void Pump(int ms) {
    DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    while (GetTickCount() < end) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      Sleep(10);
    }
  }

 private:
  std::wstring name_;
  HBRUSH brush_;
  HWND hwnd_;
};

uint32_t rgbAt(const Frame& f, int x, int y) {
  const uint8_t* p = &f.Pix[(static_cast<size_t>(y) * f.W + x) * 4];
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

TEST(CaptureWin, WindowOfKnownColourAtItsPlace) {
  SetCursorPos(0, 0);  // the cursor away from the window
  ColourWindow red(RGB(255, 0, 0), 100, 80, 200, 120);
  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok()) << cap.err().Text();
  auto f = (*cap)->Capture();
  ASSERT_TRUE(f.ok()) << f.err().Text();
  EXPECT_EQ(f->W, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(f->H, GetSystemMetrics(SM_CYSCREEN));
  ASSERT_EQ(f->Pix.size(), static_cast<size_t>(f->W) * f->H * 4);
  // B,G,R order: red is the third byte.
  const uint8_t* p = &f->Pix[(static_cast<size_t>(150) * f->W + 200) * 4];
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 255);
  EXPECT_EQ(rgbAt(*f, 100, 80), 0xff0000u);
  EXPECT_EQ(rgbAt(*f, 299, 199), 0xff0000u);
  EXPECT_NE(rgbAt(*f, 300, 150), 0xff0000u);
  EXPECT_NE(rgbAt(*f, 200, 200), 0xff0000u);
}

TEST(CaptureWin, SectionReusedCloseTwiceAndCaptureAgain) {
  gdiCapturer cap;
  ASSERT_FALSE(cap.ensure());
  HBITMAP first = cap.bitmapForTest();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(cap.Capture().ok());
  ASSERT_TRUE(cap.Capture().ok());
  EXPECT_EQ(cap.bitmapForTest(), first) << "the DIB section is kept while the size holds";
  cap.Close();
  EXPECT_EQ(cap.bitmapForTest(), nullptr);
  cap.Close();
  ColourWindow green(RGB(0, 255, 0), 10, 10, 50, 50);
  auto f = cap.Capture();
  ASSERT_TRUE(f.ok()) << f.err().Text();
  EXPECT_NE(cap.bitmapForTest(), nullptr);
  EXPECT_EQ(rgbAt(*f, 30, 30), 0x00ff00u);
}

// CAPTUREBLT (which hides the cursor during each copy) only where no compositor
// draws the screen; the real capture asks the compositor as the system answers here.
TEST(CaptureWin, CaptureBltOnlyWithoutTheCompositor) {
  EXPECT_EQ(captureRop(true), 0x00CC0020u);   // SRCCOPY
  EXPECT_EQ(captureRop(false), 0x40CC0020u);  // SRCCOPY | CAPTUREBLT
  BOOL composited = FALSE;
  HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
  auto* enabled = dwm ? reinterpret_cast<HRESULT(WINAPI*)(BOOL*)>(
                            reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")))
                      : nullptr;
  if (!enabled || FAILED(enabled(&composited))) composited = FALSE;
  std::printf("measured: DwmIsCompositionEnabled says %s here\n", composited ? "on" : "off");
  gdiCapturer cap;
  ASSERT_TRUE(cap.Capture().ok());
  EXPECT_EQ(cap.ropForTest(), composited ? 0x00CC0020u : 0x40CC0020u);
}

// Close from another thread while captures run: the lock keeps the section
// alive until the copy is done.
TEST(CaptureWin, CloseNeverOverlapsACapture) {
  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok());
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      (*cap)->Close();
      Sleep(1);
    }
  });
  for (int i = 0; i < 20; i++) {
    auto f = (*cap)->Capture();
    ASSERT_TRUE(f.ok()) << f.err().Text();
  }
  done = true;
  closer.join();
}

// The cursor is drawn at its hot spot: with the pointer over a plain window,
// the picture differs from the plain colour right at the pointer.
TEST(CaptureWin, CursorDrawnAtThePointer) {
  ColourWindow blue(RGB(0, 0, 255), 0, 0, 400, 300);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  SetCursorPos(200, 150);
  blue.Pump(200);
  CURSORINFO ci{};
  ci.cbSize = sizeof ci;
  if (!GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) GTEST_SKIP() << "no cursor shown here";
  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok());
  auto f = (*cap)->Capture();
  ASSERT_TRUE(f.ok());
  // The arrow's hot spot is its tip, the top-left of its image: the pixels just
  // below and to the right of the pointer are the arrow's, the ones above-left are not.
  int drawn = 0;
  for (int y = 150; y < 160; y++) {
    for (int x = 200; x < 205; x++) drawn += rgbAt(*f, x, y) != 0x0000ffu;
  }
  EXPECT_GT(drawn, 10);
  EXPECT_EQ(rgbAt(*f, 195, 145), 0x0000ffu);
  EXPECT_EQ(rgbAt(*f, 100, 100), 0x0000ffu);
}

TEST(CaptureWin, DpiAwareOnceFromManyThreads) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) ts.emplace_back([] { dpiAware(); });
  for (auto& t : ts) t.join();
  dpiAware();
  EXPECT_TRUE(IsProcessDPIAware());
}

}  // namespace
}  // namespace zelk::screen
