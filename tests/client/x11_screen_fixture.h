// The screen fixture with a connection of its own to the test's X server, to paint the
// screen and read what it shows. Include it last: Xlib defines macros (Bool, Status, None)
// that clash with names in other headers.
#pragma once

#include "client/screen_fixture.h"

#include <X11/Xlib.h>

namespace zelk::client::testing {

class X11ScreenFixture : public ScreenFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    dpy = XOpenDisplay(nullptr);
    ASSERT_TRUE(dpy);
  }
  void TearDown() override {
    ScreenFixture::TearDown();
    if (dpy) XCloseDisplay(dpy);
  }
  void Fill(int x0, int y0, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, DefaultRootWindow(dpy), gc, x0, y0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(dpy, gc);
    XSync(dpy, False);
  }
  Display* dpy = nullptr;
};

}  // namespace zelk::client::testing
