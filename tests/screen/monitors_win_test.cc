// Monitors on Windows: what the system lists under Wine (one monitor there), and
// against a fake list, the rectangle captured and the INPUT records of a move
// on a monitor that is not the primary one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "screen/capturer_win.h"
#include "screen/injector_win.h"
#include "screen/monitors_win.h"

namespace zelk::screen {
namespace {

const Monitor kPrimary{.ID = "\\\\.\\DISPLAY1", .Name = "DISPLAY1", .X = 0, .Y = 0, .W = 1920, .H = 1080, .Primary = true};
// Left of the primary one and shorter: the virtual desktop is 3200 x 1080 from (-1280, 0).
const Monitor kLeft{.ID = "\\\\.\\DISPLAY2", .Name = "DISPLAY2", .X = -1280, .Y = 0, .W = 1280, .H = 1024, .Primary = false};

TEST(MonitorsWin, TheSystemListsThePrimaryMonitor) {
  auto list = winMonitors();
  ASSERT_FALSE(list.empty());
  int primaries = 0;
  for (const Monitor& m : list) {
    EXPECT_EQ(m.ID.rfind("\\\\.\\", 0), 0u) << m.ID;
    EXPECT_EQ(m.Name, m.ID.substr(4));
    if (!m.Primary) continue;
    primaries++;
    EXPECT_EQ(m.X, 0);
    EXPECT_EQ(m.Y, 0);
    EXPECT_EQ(m.W, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(m.H, GetSystemMetrics(SM_CYSCREEN));
  }
  EXPECT_EQ(primaries, 1);
}

// Windows takes a virtual-desktop coordinate c to the pixel c * size / 65536 from the box's corner.
int pixel(LONG c, int size, int origin) { return origin + static_cast<int>(static_cast<int64_t>(c) * size / 65536); }

TEST(MonitorsWin, MovesOnAnotherMonitorLandOnItsPixels) {
  const std::vector<Monitor> all = {kPrimary, kLeft};
  struct Case {
    double x, y;
    int px, py;  // where the pointer must land
  } cases[] = {{0, 0, -1280, 0}, {0.5, 0.5, -640, 512}, {1, 1, -1, 1023}, {0.999, 0.001, -2, 1}};
  for (const Case& c : cases) {
    INPUT in = virtualMoveRecord(c.x, c.y, kLeft, all);
    EXPECT_EQ(in.type, static_cast<DWORD>(INPUT_MOUSE));
    EXPECT_EQ(in.mi.dwFlags, 0xC001u);  // MOVE | VIRTUALDESK | ABSOLUTE
    EXPECT_EQ(pixel(in.mi.dx, 3200, -1280), c.px) << c.x;
    EXPECT_EQ(pixel(in.mi.dy, 1080, 0), c.py) << c.y;
  }

  // The injector: the selected monitor's records; the primary (or one that is gone) as before.
  std::vector<INPUT> sent;
  auto inj = newWinInjector([&](const INPUT& in) { sent.push_back(in); }, InputTarget{}, [&] { return all; });
  inj->Move(0.5, 0.5);
  inj->Select(kLeft.ID);
  inj->Move(0.5, 0.5);
  inj->Select(kPrimary.ID);
  inj->Move(0.5, 0.5);
  inj->Select("\\\\.\\DISPLAY9");
  inj->Move(0.5, 0.5);
  ASSERT_EQ(sent.size(), 4u);
  const INPUT primary = moveRecord(0.5, 0.5), left = virtualMoveRecord(0.5, 0.5, kLeft, all);
  for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(std::memcmp(&sent[i], &primary, sizeof(INPUT)), 0) << i;
  EXPECT_EQ(std::memcmp(&sent[1], &left, sizeof(INPUT)), 0);
}

// The capturer copies the chosen monitor's rectangle: here a fake "monitor" that is
// the right half of Wine's one screen, painted a colour of its own.
TEST(MonitorsWin, TheChosenMonitorsRectangleIsCaptured) {
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  const Monitor whole{.ID = "whole", .Name = "whole", .X = 0, .Y = 0, .W = sw, .H = sh, .Primary = true};
  const Monitor right{.ID = "right", .Name = "right", .X = sw / 2, .Y = 0, .W = sw - sw / 2, .H = sh, .Primary = false};
  SetCursorPos(0, 0);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = brush;
  wc.lpszClassName = L"zelk-monitor-test";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, sw / 2 + 10,
                           20, 100, 60, nullptr, nullptr, wc.hInstance, nullptr);
  UpdateWindow(w);
  for (DWORD end = GetTickCount() + 500; GetTickCount() < end; Sleep(10)) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  gdiCapturer cap([&] { return std::vector<Monitor>{whole, right}; });
  cap.Select("right");
  auto f = cap.Capture();
  ASSERT_TRUE(f.ok()) << f.err().Text();
  EXPECT_EQ(f->W, right.W);
  EXPECT_EQ(f->H, sh);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &f->Pix[(static_cast<size_t>(y) * f->W + x) * 4];
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  };
  EXPECT_EQ(rgb(10, 20), 0x0000ffu);
  EXPECT_EQ(rgb(109, 79), 0x0000ffu);
  EXPECT_NE(rgb(110, 50), 0x0000ffu);
  MonitorSet seen = cap.Monitors();
  EXPECT_EQ(seen.Current, "right");
  EXPECT_EQ(seen.List.size(), 2u);

  // A monitor that is not there: the primary one.
  cap.Select("gone");
  f = cap.Capture();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->W, sw);
  EXPECT_EQ(cap.Monitors().Current, "whole");
  cap.Close();
  DestroyWindow(w);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
  DeleteObject(brush);
}

}  // namespace
}  // namespace zelk::screen
