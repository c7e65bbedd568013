// Sharing one monitor of two on a real X server: two RandR monitors defined
// with xrandr --setmonitor on one Xvfb screen, the list the viewer gets, the
// pixels and the pointer of the chosen monitor, a switch mid-session and a
// monitor that goes away while it is shared.
#include <gtest/gtest.h>

#include "client/jpeg_decode.h"

// Last: it brings Xlib's macros.
#include "client/x11_screen_fixture.h"

namespace zelk::client {
namespace {

using namespace zelk::client::testing;
using screen::testing::sh;

class ScreenDisplaysTest : public X11ScreenFixture {
 protected:
  void SetUp() override {
    X11ScreenFixture::SetUp();
    if (HasFatalFailure()) return;
    // "left", the primary one ("*"), takes the screen's output; "right" is a region of its own.
    sh("xrandr --setmonitor '*left' 1280/338x1080/285+0+0 screen && "
       "xrandr --setmonitor right 640/169x480/127+1280+100 none");
    ASSERT_NE(sh("xrandr --listmonitors").find("right"), std::string::npos) << sh("xrandr --listmonitors");
    Fill(0, 0, 1920, 1080, 0xff0000);
    Fill(1280, 100, 640, 480, 0x00ff00);
  }
  std::optional<proto::ScreenDisplays> NextDisplays(std::chrono::milliseconds timeout = 10s) {
    auto m = conn->NextOfType(proto::kTypeScreenDisplays, timeout);
    if (!m) return std::nullopt;
    auto p = m->Payload<proto::ScreenDisplays>();
    if (!p.ok()) return std::nullopt;
    return *p;
  }
  // The next complete batch of a frame of this size (batches of the frame before a switch are skipped).
  Batch NextBatchOf(int w, int h) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      Batch b = NextBatch();
      if (b.headers.empty()) break;
      if (b.complete && b.headers[0].frameW == w && b.headers[0].frameH == h) return b;
    }
    return {};
  }
  static bool allGreen(const Batch& b) {
    for (const std::string& f : b.frames) {
      auto img = DecodeJPEG(std::string_view(f).substr(16));
      if (!img) return false;
      for (size_t i = 0; i < img->rgb.size(); i += 3) {
        if (img->rgb[i] > 16 || img->rgb[i + 1] < 240 || img->rgb[i + 2] > 16) return false;
      }
    }
    return !b.frames.empty();
  }
};

const proto::DisplayInfo kLeft{.ID = "left", .Name = "left", .Width = 1280, .Height = 1080, .Primary = true};
const proto::DisplayInfo kRight{.ID = "right", .Name = "right", .X = 1280, .Y = 100, .Width = 640, .Height = 480};

TEST_F(ScreenDisplaysTest, TheChosenMonitorIsSharedAndTakesTheInput) {
  // A window on the right monitor that records the clicks it gets.
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1280 + 300, 100 + 220, 40, 40, 0, 0, 0x00ff00);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  XChangeWindowAttributes(dpy, w, CWOverrideRedirect, &attrs);
  XSelectInput(dpy, w, ButtonPressMask);
  XMapRaised(dpy, w);
  XSync(dpy, False);

  StartClient();
  auto req = Request("v1", "control");
  req.Display = "right";
  StartScreen(req);
  auto list = NextDisplays();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ViewerID, "v1");
  EXPECT_EQ(list->Displays, (std::vector<proto::DisplayInfo>{kLeft, kRight}));
  EXPECT_EQ(list->Current, "right");

  Batch b = NextBatch();
  ASSERT_TRUE(b.complete);
  EXPECT_EQ(b.headers[0].frameW, 640);
  EXPECT_EQ(b.headers[0].frameH, 480);
  EXPECT_EQ(b.headers.size(), 20u);  // 5 x 4 tiles
  EXPECT_TRUE(allGreen(b));

  // The middle of the frame is the middle of the right monitor: the window there gets the click.
  SendInput("v1", R"({"t":"m","x":0.5,"y":0.5})");
  SendInput("v1", R"({"t":"b","b":0,"d":true})");
  SendInput("v1", R"({"t":"b","b":0,"d":false})");
  XEvent ev;
  bool clicked = false;
  while (!clicked && screen::testing::nextEvent(dpy, ev, 10s)) {
    if (ev.type == ButtonPress) {
      clicked = true;
      EXPECT_EQ(ev.xbutton.x_root, 1280 + 320);
      EXPECT_EQ(ev.xbutton.y_root, 100 + 240);
    }
  }
  EXPECT_TRUE(clicked);
}

TEST_F(ScreenDisplaysTest, SwitchMidSessionAndFallBackWhenTheMonitorGoes) {
  StartClient();
  StartScreen(Request("v1", "control"));
  auto first = NextDisplays();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Current, "left");
  ASSERT_TRUE(NextBatchOf(1280, 1080).complete);

  // A switch: the next frame is the right monitor's, whole.
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenDisplay, proto::ScreenDisplay{"v1", "right"}).ok());
  auto switched = NextDisplays();
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->Current, "right");
  Batch right = NextBatchOf(640, 480);
  ASSERT_EQ(right.headers.size(), 20u);
  EXPECT_TRUE(allGreen(right));

  // Switching to a monitor of the same size as before still sends every tile.
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenDisplay, proto::ScreenDisplay{"v1", "left"}).ok());
  ASSERT_EQ(NextBatchOf(1280, 1080).headers.size(), 90u);
  ASSERT_TRUE(conn->SendTech(proto::kTypeScreenDisplay, proto::ScreenDisplay{"v1", "right"}).ok());
  ASSERT_EQ(NextBatchOf(640, 480).headers.size(), 20u);
  while (NextDisplays(1s)) {
  }

  // The right monitor goes: the primary one is shared, whole, and the viewer is told.
  sh("xrandr --delmonitor right");
  auto fallen = NextDisplays();
  ASSERT_TRUE(fallen);
  EXPECT_EQ(fallen->Displays, (std::vector<proto::DisplayInfo>{kLeft}));
  EXPECT_EQ(fallen->Current, "left");
  ASSERT_EQ(NextBatchOf(1280, 1080).headers.size(), 90u);
  // Input lands on the primary monitor now.
  SendInput("v1", R"({"t":"m","x":0.5,"y":0.5})");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  auto pointer = [&] {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return std::pair{rx, ry};
  };
  while (pointer() != std::pair{640, 540} && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pointer(), (std::pair{640, 540}));

  // It comes back: listed again, but the share stays where it is.
  sh("xrandr --setmonitor right 640/169x480/127+1280+100 none");
  auto back = NextDisplays();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Displays, (std::vector<proto::DisplayInfo>{kLeft, kRight}));
  EXPECT_EQ(back->Current, "left");
}

}  // namespace
}  // namespace zelk::client
