// The X11 capturer against a private Xvfb: a pattern drawn by a test client,
// size changes made with xrandr, the cursor image, both pixel paths (MIT-SHM and
// XGetImage), and Close racing captures.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "screen/capturer.h"
// X11 last: its macros (None, Bool, Status) clash with names in the headers above.
#include "screen/capturer_x11.h"
#include "screen/injector.h"
#include "screen/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zelk::screen {
namespace {

using testing::haveProgram;
using testing::sh;
using testing::Xvfb;

// A test client: one override-redirect window over the screen, painted with
// known colours.
class Painter {
 public:
  Painter() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    Window root = DefaultRootWindow(dpy_);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x0000ff;  // blue
    win_ = XCreateWindow(dpy_, root, 0, 0, 4000, 3000, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy_, win_);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    XSync(dpy_, False);
  }
  ~Painter() {
    if (!dpy_) return;
    XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
  Display* dpy() { return dpy_; }
  Window win() const { return win_; }

  void Fill(unsigned long rgb, int x, int y, int w, int h) {
    XSetForeground(dpy_, gc_, rgb);
    XFillRectangle(dpy_, win_, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  Window win_ = 0;
  GC gc_ = nullptr;
};

// The pixel at (x, y) as 0xRRGGBB, read from the B,G,R,x bytes.
uint32_t rgbAt(const Frame& f, int x, int y) {
  const uint8_t* p = &f.Pix[(static_cast<size_t>(y) * f.W + x) * 4];
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Hides the server's pointer from the pictures: a fully transparent cursor on
// the painter's window, so pattern checks do not depend on where it is.
void hideCursor(Painter& p) {
  char zero[8] = {};
  Pixmap empty = XCreateBitmapFromData(p.dpy(), p.win(), zero, 8, 8);
  XColor black{};
  Cursor c = XCreatePixmapCursor(p.dpy(), empty, empty, &black, &black, 0, 0);
  XDefineCursor(p.dpy(), p.win(), c);
  XFreePixmap(p.dpy(), empty);
  XSync(p.dpy(), False);
}

// Runs with MIT-SHM, and with the extension switched off so that captures go
// through XGetImage as on a remote display.
class CaptureX11 : public ::testing::TestWithParam<bool> {
 protected:
  std::vector<std::string> extra() const {
    if (GetParam()) return {};
    return {"-extension", "MIT-SHM"};
  }
};

TEST_P(CaptureX11, PatternSizeAndByteOrder) {
  Xvfb x("640x480x24", extra());
  ASSERT_TRUE(x.ok());
  Painter p;
  ASSERT_TRUE(p.dpy());
  hideCursor(p);
  p.Fill(0xff0000, 10, 20, 30, 40);   // red
  p.Fill(0x00ff00, 600, 440, 40, 40);  // green in the bottom-right corner
  p.Fill(0x123456, 0, 0, 1, 1);

  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok()) << cap.err().Text();
  auto f = (*cap)->Capture();
  ASSERT_TRUE(f.ok()) << f.err().Text();
  EXPECT_EQ(f->W, 640);
  EXPECT_EQ(f->H, 480);
  ASSERT_EQ(f->Pix.size(), 640u * 480 * 4);
  const uint8_t* red = &f->Pix[(20 * 640 + 10) * 4];
  EXPECT_EQ(red[0], 0x00);  // blue byte first
  EXPECT_EQ(red[1], 0x00);
  EXPECT_EQ(red[2], 0xff);
  EXPECT_EQ(rgbAt(*f, 0, 0), 0x123456u);
  EXPECT_EQ(rgbAt(*f, 39, 59), 0xff0000u);
  EXPECT_EQ(rgbAt(*f, 40, 59), 0x0000ffu);
  EXPECT_EQ(rgbAt(*f, 39, 60), 0x0000ffu);
  EXPECT_EQ(rgbAt(*f, 639, 479), 0x00ff00u);
  EXPECT_EQ(rgbAt(*f, 599, 479), 0x0000ffu);

  // Each capture is a picture of its own, taken now.
  p.Fill(0xffffff, 10, 20, 30, 40);
  auto g = (*cap)->Capture();
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(rgbAt(*g, 10, 20), 0xffffffu);
  EXPECT_EQ(rgbAt(*f, 10, 20), 0xff0000u);
}

TEST_P(CaptureX11, NewSizeAfterAResizeAndSegmentKeptOtherwise) {
  Xvfb x("1024x768x24", extra());
  ASSERT_TRUE(x.ok());
  Painter p;
  hideCursor(p);
  x11Capturer cap;
  auto a = cap.Capture();
  ASSERT_TRUE(a.ok()) << a.err().Text();
  EXPECT_EQ(a->W, 1024);
  EXPECT_EQ(a->H, 768);
  int seg = cap.segment();
  EXPECT_EQ(seg >= 0, GetParam());
  ASSERT_TRUE(cap.Capture().ok());
  EXPECT_EQ(cap.segment(), seg) << "the segment is reused while the size holds";

  ASSERT_TRUE(testing::setOutput(0, 0, 800, 600, 800, 600, false));
  p.Fill(0xff0000, 790, 590, 10, 10);
  auto b = cap.Capture();
  ASSERT_TRUE(b.ok()) << b.err().Text();
  EXPECT_EQ(b->W, 800);
  EXPECT_EQ(b->H, 600);
  EXPECT_EQ(rgbAt(*b, 799, 599), 0xff0000u);
  EXPECT_EQ(rgbAt(*b, 789, 599), 0x0000ffu);
  if (GetParam()) {
    EXPECT_GE(cap.segment(), 0);
  }

  ASSERT_TRUE(testing::setOutput(0, 0, 1024, 768, 1024, 768, false));
  auto c = cap.Capture();
  ASSERT_TRUE(c.ok()) << c.err().Text();
  EXPECT_EQ(c->W, 1024);
  EXPECT_EQ(c->H, 768);
}

// Only the primary output is captured; without one, the whole root window.
TEST_P(CaptureX11, PrimaryOutputRectangle) {
  Xvfb x("1024x768x24", extra());
  ASSERT_TRUE(x.ok());
  Painter p;
  hideCursor(p);
  ASSERT_TRUE(testing::setOutput(100, 50, 800, 600, 1024, 768, false));
  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok());
  auto whole = (*cap)->Capture();
  ASSERT_TRUE(whole.ok()) << whole.err().Text();
  EXPECT_EQ(whole->W, 1024);
  EXPECT_EQ(whole->H, 768);

  ASSERT_TRUE(testing::setOutput(100, 50, 800, 600, 1024, 768, true));
  p.Fill(0xff0000, 100, 50, 1, 1);   // the output's top-left pixel
  p.Fill(0x00ff00, 899, 649, 1, 1);  // its bottom-right pixel
  auto f = (*cap)->Capture();
  ASSERT_TRUE(f.ok()) << f.err().Text();
  EXPECT_EQ(f->W, 800);
  EXPECT_EQ(f->H, 600);
  EXPECT_EQ(rgbAt(*f, 0, 0), 0xff0000u);
  EXPECT_EQ(rgbAt(*f, 799, 599), 0x00ff00u);
  EXPECT_EQ(rgbAt(*f, 1, 0), 0x0000ffu);
}

INSTANTIATE_TEST_SUITE_P(Paths, CaptureX11, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shm" : "GetImage"; });

// A 16x16 core cursor whose visible part is a 6x4 red block with its top-left
// corner on the hot spot (8, 8): the block must start exactly at the pointer.
TEST(CaptureX11Cursor, DrawnWithItsHotSpotOnThePointer) {
  Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok());
  Painter p;
  unsigned char source[32], mask[32] = {};
  std::fill(std::begin(source), std::end(source), 0xff);
  for (int row = 8; row < 12; row++) {
    for (int col = 8; col < 14; col++) mask[row * 2 + col / 8] |= static_cast<unsigned char>(1 << (col % 8));
  }
  Pixmap src = XCreateBitmapFromData(p.dpy(), p.win(), reinterpret_cast<char*>(source), 16, 16);
  Pixmap msk = XCreateBitmapFromData(p.dpy(), p.win(), reinterpret_cast<char*>(mask), 16, 16);
  XColor fg{}, bg{};
  fg.red = 0xffff;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(p.dpy(), src, msk, &fg, &bg, 8, 8);
  XDefineCursor(p.dpy(), p.win(), cursor);
  XWarpPointer(p.dpy(), None, DefaultRootWindow(p.dpy()), 0, 0, 0, 0, 100, 50);
  XSync(p.dpy(), False);

  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok());
  auto f = (*cap)->Capture();
  ASSERT_TRUE(f.ok());
  for (int y = 50; y < 54; y++) {
    for (int x = 100; x < 106; x++) EXPECT_EQ(rgbAt(*f, x, y), 0xff0000u) << x << "," << y;
  }
  EXPECT_EQ(rgbAt(*f, 99, 50), 0x0000ffu);
  EXPECT_EQ(rgbAt(*f, 106, 50), 0x0000ffu);
  EXPECT_EQ(rgbAt(*f, 100, 49), 0x0000ffu);
  EXPECT_EQ(rgbAt(*f, 100, 54), 0x0000ffu);

  // Half off the screen at the bottom-right: clipped, not written out of bounds.
  XWarpPointer(p.dpy(), None, DefaultRootWindow(p.dpy()), 0, 0, 0, 0, 317, 238);
  XSync(p.dpy(), False);
  auto g = (*cap)->Capture();
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(rgbAt(*g, 319, 239), 0xff0000u);
  EXPECT_EQ(rgbAt(*g, 316, 238), 0x0000ffu);
}

TEST(CaptureX11Close, TwiceIsHarmlessAndCaptureSetsUpAgain) {
  Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok());
  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok());
  (*cap)->Close();
  (*cap)->Close();
  auto f = (*cap)->Capture();
  ASSERT_TRUE(f.ok()) << f.err().Text();
  EXPECT_EQ(f->W, 320);
  (*cap)->Close();
}

// Close from another thread while captures run: each capture either completes
// with a whole frame or sets up again; nothing reads freed memory (the
// sanitizer build checks that).
TEST(CaptureX11Close, NeverOverlapsACapture) {
  Xvfb x("640x480x24");
  ASSERT_TRUE(x.ok());
  auto cap = NewCapturer();
  ASSERT_TRUE(cap.ok());
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) {
      (*cap)->Close();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; i++) {
    auto f = (*cap)->Capture();
    ASSERT_TRUE(f.ok()) << f.err().Text();
    EXPECT_EQ(f->Pix.size(), 640u * 480 * 4);
  }
  done = true;
  closer.join();
}

// Connections opened and closed on several threads at once, as when one screen
// session's capturer and injector go while the next one's come: Xlib and its
// extension libraries corrupted the heap (found by a test that replaces screen
// sessions, about one process in twenty under load); each is whole here.
TEST(CaptureX11Close, ConnectionsComeAndGoOnManyThreadsAtOnce) {
  Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; i++) {
        if (t % 2 == 0) {
          auto cap = NewCapturer();
          if (!cap.ok() || !(*cap)->Capture().ok()) failures++;
        } else {
          auto inj = NewInjector();
          if (!inj.ok()) failures++;
          if (inj.ok()) (*inj)->Move(0.5, 0.5);
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(CaptureX11Errors, NoDisplay) {
  const char* had = std::getenv("DISPLAY");
  std::string saved = had ? had : "";
  setenv("DISPLAY", ":9999", 1);  // no server there
  auto cap = NewCapturer();
  if (had) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  ASSERT_FALSE(cap.ok());
  EXPECT_EQ(cap.err().Text(), "cannot open display");
}

TEST(CaptureX11Errors, DpiAwareFromManyThreadsAtOnce) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) ts.emplace_back([] { dpiAware(); });
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace zelk::screen
