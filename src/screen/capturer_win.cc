#include "screen/capturer_win.h"

#include <cstring>

#include "screen/winapi_win.h"

namespace zelk::screen {

namespace {

int metric(int index) { return static_cast<int32_t>(win::GetSystemMetrics(index)); }

}  // namespace

DWORD captureRop(bool composited) {
  // CAPTUREBLT hides the cursor for each copy, and at a dozen copies a second it flickers.
  // Under the compositor layered windows are in the screen's picture anyway; without it
  // (Windows 7's basic theme) only CAPTUREBLT brings them in.
  return composited ? SRCCOPY : SRCCOPY | CAPTUREBLT;
}

gdiCapturer::~gdiCapturer() { Close(); }

base::Error gdiCapturer::ensure() {
  MonitorSet seen;
  seen.List = list_();
  int sx = 0, sy = 0, sw = 0, sh = 0;
  if (const Monitor* m = PickMonitor(seen.List, selected_)) {
    sx = m->X, sy = m->Y, sw = m->W, sh = m->H;
    seen.Current = m->ID;
  } else {
    // No list: the primary monitor, at the virtual desktop's origin.
    sw = metric(SM_CXSCREEN), sh = metric(SM_CYSCREEN);
  }
  if (sw <= 0 || sh <= 0) return base::NewError("no screen");
  monitors_ = std::move(seen);
  x = sx;
  y = sy;
  if (sw == w && sh == h && memDC) return {};
  free();

  HDC screen = win::GetDC(nullptr);
  if (!screen) return base::NewError("GetDC failed");
  struct Release {
    HDC dc;
    ~Release() { win::ReleaseDC(nullptr, dc); }
  } release{screen};

  HDC dc = win::CreateCompatibleDC(screen);
  if (!dc) return base::NewError("CreateCompatibleDC failed");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = sw;
  info.bmiHeader.biHeight = -sh;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bmp = win::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!bmp || !pixels) {
    if (bmp) win::DeleteObject(bmp);
    win::DeleteDC(dc);
    return base::NewError("CreateDIBSection failed");
  }
  old = win::SelectObject(dc, bmp);
  memDC = dc;
  bitmap = bmp;
  bits = pixels;
  w = sw;
  h = sh;
  return {};
}

base::Result<Frame> gdiCapturer::Capture() {
  std::lock_guard lock(mu_);
  if (base::Error err = ensure()) return err;
  HDC screen = win::GetDC(nullptr);
  if (!screen) return base::NewError("GetDC failed");
  // The monitor's rectangle of the virtual desktop, whose origin is the primary monitor's corner.
  rop = captureRop(win::DwmComposited());  // asked each time: Windows 7 can switch it off
  BOOL copied = win::BitBlt(memDC, 0, 0, w, h, screen, x, y, rop);
  win::ReleaseDC(nullptr, screen);
  if (!copied) return base::NewError("BitBlt failed (secure desktop or locked screen?)");
  drawCursor();
  win::GdiFlush();  // GDI's drawing into the section is complete before we read it
  Frame f;
  f.W = w;
  f.H = h;
  const auto* p = static_cast<const uint8_t*>(bits);
  f.Pix.assign(p, p + static_cast<size_t>(w) * h * 4);
  return f;
}

// Any failure here only leaves the cursor out of the picture.
void gdiCapturer::drawCursor() {
  CURSORINFO ci{};
  ci.cbSize = sizeof ci;
  if (!win::GetCursorInfo(&ci) || !(ci.flags & CURSOR_SHOWING) || !ci.hCursor) return;
  ICONINFO ii{};
  if (!win::GetIconInfo(ci.hCursor, &ii)) return;
  if (ii.hbmMask) win::DeleteObject(ii.hbmMask);
  if (ii.hbmColor) win::DeleteObject(ii.hbmColor);
  // Bitmap coordinates are screen coordinates less the monitor's corner; a
  // cursor on another monitor is clipped away.
  win::DrawIconEx(memDC, ci.ptScreenPos.x - x - static_cast<int>(ii.xHotspot),
                  ci.ptScreenPos.y - y - static_cast<int>(ii.yHotspot), ci.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
}

void gdiCapturer::free() {
  if (!memDC) return;
  win::SelectObject(memDC, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(memDC);
  memDC = nullptr;
  bitmap = nullptr;
  bits = nullptr;
  // w and h stay: with memDC null the next ensure builds again.
}

void gdiCapturer::Select(const std::string& id) {
  std::lock_guard lock(mu_);
  selected_ = id;
}

MonitorSet gdiCapturer::Monitors() {
  std::lock_guard lock(mu_);
  return monitors_;
}

void gdiCapturer::Close() {
  std::lock_guard lock(mu_);
  free();
}

HBITMAP gdiCapturer::bitmapForTest() {
  std::lock_guard lock(mu_);
  return bitmap;
}

DWORD gdiCapturer::ropForTest() {
  std::lock_guard lock(mu_);
  return rop;
}

base::Result<std::unique_ptr<Capturer>> NewCapturer() {
  dpiAware();
  auto c = std::make_unique<gdiCapturer>();
  if (base::Error err = c->ensure()) return err;  // not shared yet: no lock needed
  return std::unique_ptr<Capturer>(std::move(c));
}

void dpiAware() {
  // std::call_once runs the body on the first caller; the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] {
    const HANDLE perMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));
    if (win::HasSetProcessDpiAwarenessContext() && win::SetProcessDpiAwarenessContext(perMonitorAwareV2)) return;
    if (win::HasSetProcessDPIAware()) win::SetProcessDPIAware();
  });
}

}  // namespace zelk::screen
