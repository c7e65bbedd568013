// The tray icon on Windows against the real notification area, with real mouse and key input.
// Wine's explorer keeps the icons; with no X tray running it draws each in a small window of
// its own (class __winex11_tray_icon) inside __winex11_standalone_tray, which the test reads
// back from the screen. Whether the shell holds our icon is asked the shell's own way: it
// answers a change to an icon it does not know with FALSE.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ui/event_loop.h"
#include "ui/icon.h"
#include "ui/systray.h"
#include "ui/systray_win.h"
#include "win_pixels.h"

namespace zelk::ui {
namespace {

using namespace std::chrono_literals;

// Polls cond every 20 ms for up to 5 s.
bool eventually(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The screen's pixels in r as 0xAARRGGBB, rows top to bottom.
std::vector<uint32_t> grab(RECT r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint32_t> out;
  if (w <= 0 || h <= 0) return out;
  BITMAPINFO bi = TopDownBGRA(w, h);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bm) {
    HGDIOBJ old = SelectObject(mem, bm);
    if (BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY)) {
      GdiFlush();
      auto* p = static_cast<const uint32_t*>(bits);
      out.assign(p, p + static_cast<size_t>(w) * h);
    }
    SelectObject(mem, old);
    DeleteObject(bm);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

// Whether the window shows a ring of colour c: the icon is drawn 16 × 16, most of it that colour.
bool shows(HWND w, RGB c) {
  RECT r;
  if (!IsWindowVisible(w) || !GetWindowRect(w, &r)) return false;
  auto about = [](uint32_t v, uint8_t want) { return std::abs(static_cast<int>(v & 0xff) - want) <= 8; };
  int n = 0;
  for (uint32_t p : grab(r)) n += about(p >> 16, c.r) && about(p >> 8, c.g) && about(p, c.b);
  return n >= 40;
}

// The icon in Wine's notification area that shows colour c, or null.
HWND iconShowing(RGB c) {
  HWND area = FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (!area) return nullptr;
  for (HWND w = nullptr; (w = FindWindowExW(area, w, L"__winex11_tray_icon", nullptr));) {
    if (shows(w, c)) return w;
  }
  return nullptr;
}

POINT centre(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void rightClick(HWND w) {
  POINT p = centre(w);
  SetCursorPos(p.x, p.y);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  SendInput(2, in, sizeof(INPUT));
}

void pressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = k;
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    in.push_back(down);
    in.push_back(up);
  }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

std::wstring className(HWND w) {
  wchar_t name[64] = L"";
  GetClassNameW(w, name, 64);
  return name;
}

// The first window of thread whose class is cls (and that is visible, when asked).
HWND threadWindow(DWORD thread, const std::wstring& cls, bool visible) {
  struct Search {
    const std::wstring& cls;
    bool visible;
    HWND found;
  } s{cls, visible, nullptr};
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        if (className(w) != s->cls || (s->visible && !IsWindowVisible(w))) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// One menu entry as the popup holds it: "-" for a separator, a grayed title in brackets,
// a checked one after "* ".
std::vector<std::wstring> entries(HMENU menu) {
  std::vector<std::wstring> out;
  for (int i = 0; i < GetMenuItemCount(menu); i++) {
    wchar_t text[128] = L"";
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = 128;
    if (!GetMenuItemInfoW(menu, i, TRUE, &mi)) {
      out.push_back(L"?");
    } else if (mi.fType & MFT_SEPARATOR) {
      out.push_back(L"-");
    } else {
      std::wstring e = (mi.fState & MFS_GRAYED) ? L"[" + std::wstring(text) + L"]" : text;
      out.push_back((mi.fState & MFS_CHECKED) ? L"* " + e : e);
    }
  }
  return out;
}

// The once-per-user balloon's mark; set, no balloon comes.
void setIntroShown(bool shown) {
  constexpr wchar_t key[] = L"Software\\zelk";
  if (!shown) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"TrayIntroShown");
    return;
  }
  DWORD one = 1;
  RegSetKeyValueW(HKEY_CURRENT_USER, key, L"TrayIntroShown", REG_DWORD, &one, sizeof one);
}
bool introShown() {
  DWORD v = 0, size = sizeof v;
  return RegGetValueW(HKEY_CURRENT_USER, L"Software\\zelk", L"TrayIntroShown", RRF_RT_REG_DWORD, nullptr, &v,
                      &size) == ERROR_SUCCESS &&
         v == 1;
}

// An icon's colour pixels as 0xAARRGGBB, with its width and height.
std::vector<uint32_t> iconPixels(HICON icon, int* w, int* h) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return {};
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  *w = bm.bmWidth;
  *h = bm.bmHeight;
  BITMAPINFO bi = TopDownBGRA(bm.bmWidth, bm.bmHeight);
  std::vector<uint32_t> px(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return px;
}

// Each small-icon size gets the circle drawn at that size, not the 32-pixel one scaled.
TEST(SystrayIcon, EverySizeIsDrawnNotScaled) {
  const std::string file = trayIconFile(kIdleColour);
  for (int n : {16, 20, 24, 28, 32, 40, 48, 64}) {
    SCOPED_TRACE(n);
    int w = 0, h = 0, ws = 0, hs = 0;
    HICON icon = iconAtSize(file, n), single = iconAtSize(pngToICO(circlePNG(kIdleColour, n), n), n);
    auto got = iconPixels(icon, &w, &h), want = iconPixels(single, &ws, &hs);
    DestroyIcon(icon);
    DestroyIcon(single);
    EXPECT_EQ(w, n);
    EXPECT_EQ(h, n);
    EXPECT_EQ(got, want);
  }
  int w = 0, h = 0, w32 = 0, h32 = 0;
  HICON scaled = iconAtSize(pngToICO(circlePNG(kIdleColour, 32), 32), 16), drawn = iconAtSize(file, 16);
  EXPECT_NE(iconPixels(scaled, &w32, &h32), iconPixels(drawn, &w, &h)) << "scaling would have changed nothing";
  DestroyIcon(scaled);
  DestroyIcon(drawn);
  EXPECT_EQ(iconAtSize("not an icon", 16), nullptr);
  EXPECT_EQ(smallIconSize(nullptr), GetSystemMetrics(SM_CXSMICON));
}

class SystrayWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setIntroShown(true);
    tray = NewSystray(NewEventLoop());
    status = tray->AddItem("Remote Support: starting", "");
    tray->SetEnabled(status, false);
    tray->AddSeparator();
    chat = tray->AddItem("Chat with technician...", "Send a message to your technician");
    stop = tray->AddItem("Stop screen sharing", "Stop the technician seeing your screen");
    tray->SetVisible(stop, false);
    end = tray->AddItem("End support session", "Disconnect the technician now");
  }

  void TearDown() override {
    tray->Quit();
    if (runner.joinable()) runner.join();
  }

  // Runs the icon's loop on a thread as the program runs it on its main thread, and finds
  // the icon's hidden window there.
  void Start() {
    auto started = ready.get_future();
    runner = std::thread([this] { tray->Run([this] { ready.set_value(GetCurrentThreadId()); }); });
    ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
    loopThread = started.get();
    hwnd = threadWindow(loopThread, L"ZelkTrayWindow", false);
    ASSERT_NE(hwnd, nullptr);
  }

  // Whether the shell holds the icon of our window (id 1): a change that changes nothing.
  bool registered() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  // Right-clicks icon and answers its menu's entries once the menu is up.
  std::vector<std::wstring> openMenu(HWND icon) {
    rightClick(icon);
    HWND popup = nullptr;
    if (!eventually([&] { return (popup = threadWindow(loopThread, L"#32768", true)) != nullptr; })) return {};
    DWORD_PTR menu = 0;
    SendMessageTimeoutW(popup, MN_GETHMENU, 0, 0, SMTO_ABORTIFHUNG, 2000, &menu);
    return entries(reinterpret_cast<HMENU>(menu));
  }

  // Chooses from the open menu with keys and answers the click the tray hands on (-2: none in time).
  Systray::Item choose(std::initializer_list<WORD> keys) {
    auto click = std::async(std::launch::async, [this] { return tray->WaitClick(); });
    pressKeys(keys);
    if (click.wait_for(5s) != std::future_status::ready) {
      tray->Quit();  // ends the wait
      return -2;
    }
    return click.get();
  }

  std::unique_ptr<Systray> tray;
  Systray::Item status = -1, chat = -1, stop = -1, end = -1;
  std::promise<DWORD> ready;
  std::thread runner;
  DWORD loopThread = 0;
  HWND hwnd = nullptr;
};

TEST_F(SystrayWinTest, IconAddedChangedAndRemoved) {
  const std::string idle = trayIconFile(kIdleColour);
  const std::string active = trayIconFile(kActiveColour);
  Start();
  EXPECT_TRUE(registered()) << "added before the loop is ready";
  tray->SetIcon(idle);
  tray->SetTooltip("Remote Support: Connecting...");

  HWND icon = nullptr;
  ASSERT_TRUE(eventually([&] { return (icon = iconShowing(kIdleColour)) != nullptr; })) << "the blue circle";
  // The shell's tooltip for the icon, read from its tooltip window with the mouse over the icon.
  POINT p = centre(icon);
  SetCursorPos(p.x, p.y);
  std::wstring tip;
  EXPECT_TRUE(eventually([&] {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"tooltips_class32", nullptr));) {
      wchar_t text[128] = L"";
      DWORD_PTR n = 0;
      if (IsWindowVisible(w) && SendMessageTimeoutW(w, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text),
                                                    SMTO_ABORTIFHUNG, 1000, &n)) {
        tip = text;
        if (tip == L"Remote Support: Connecting...") return true;
      }
    }
    return false;
  })) << "tooltip seen: " << std::string(tip.begin(), tip.end());
  SetCursorPos(600, 600);

  tray->SetIcon(active);
  EXPECT_TRUE(eventually([&] { return shows(icon, kActiveColour) && !shows(icon, kIdleColour); }))
      << "the same icon turns orange";
  EXPECT_TRUE(registered());

  tray->Quit();
  runner.join();
  EXPECT_FALSE(registered()) << "removed on the way out";
  EXPECT_TRUE(eventually([&] { return !IsWindow(icon) || !IsWindowVisible(icon); }));
}

// The first time a user runs it, the icon says where it is in a balloon of its own; not again.
// The icon's size follows the DPI of its window (96 here: 16 pixels). A restarted Explorer
// gets the icon again.
TEST_F(SystrayWinTest, IntroBalloonOnceSizeAndExplorerRestart) {
  setIntroShown(false);
  Start();
  tray->SetIcon(trayIconFile(kIdleColour));
  EXPECT_TRUE(introShown());
  std::wstring seen;
  EXPECT_TRUE(eventually([&] {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"tooltips_class32", nullptr));) {
      wchar_t text[256] = L"";
      DWORD_PTR n = 0;
      if (IsWindowVisible(w) && SendMessageTimeoutW(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                                                    SMTO_ABORTIFHUNG, 1000, &n)) {
        seen = text;
        if (seen.rfind(L"Its icon is here, next to the clock", 0) == 0) return true;
      }
    }
    return false;
  })) << "balloon text seen: " << std::string(seen.begin(), seen.end());
  EXPECT_EQ(smallIconSize(hwnd), GetSystemMetrics(SM_CXSMICON));

  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_FALSE(registered());
  PostMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] { return registered(); })) << "added again";
  EXPECT_TRUE(eventually([&] { return iconShowing(kIdleColour) != nullptr; }));
}

TEST_F(SystrayWinTest, MenuClicks) {
  Start();
  tray->SetIcon(trayIconFile(kIdleColour));
  HWND icon = nullptr;
  ASSERT_TRUE(eventually([&] { return (icon = iconShowing(kIdleColour)) != nullptr; }));

  // The hidden item is left out; the one after it still answers as itself.
  EXPECT_EQ(openMenu(icon), (std::vector<std::wstring>{L"[Remote Support: starting]", L"-",
                                                       L"Chat with technician...", L"End support session"}));
  EXPECT_EQ(choose({VK_END, VK_RETURN}), end);
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";

  // Changes show the next time the menu opens.
  tray->SetTitle(status, "Connecting...");
  tray->SetEnabled(chat, false);
  tray->SetVisible(stop, true);
  EXPECT_EQ(openMenu(icon), (std::vector<std::wstring>{L"[Connecting...]", L"-", L"[Chat with technician...]",
                                                       L"Stop screen sharing", L"End support session"}));
  EXPECT_EQ(choose({VK_END, VK_UP, VK_RETURN}), stop);

  // Closed without a choice: no click, so the next choice is the next click.
  EXPECT_FALSE(openMenu(icon).empty());
  pressKeys({VK_ESCAPE});
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";
  EXPECT_FALSE(openMenu(icon).empty());
  EXPECT_EQ(choose({VK_END, VK_RETURN}), end);

  // An "&" in a title (a technician's or organisation's name) is shown as itself, not taken
  // as the mark of an access key: its letter chooses nothing, and the menu stays open.
  tray->SetTitle(chat, "Chat with R&D");
  tray->SetEnabled(chat, true);
  EXPECT_FALSE(openMenu(icon).empty());
  pressKeys({'D'});
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(threadWindow(loopThread, L"#32768", true), nullptr) << "no access key: the menu stays open";
  pressKeys({VK_ESCAPE});
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";
  EXPECT_FALSE(openMenu(icon).empty());
  EXPECT_EQ(choose({VK_END, VK_RETURN}), end) << "nothing was chosen by the letter";
}

// A check item: the popup shows its mark as last set; a click is handed on like any
// other and leaves the mark alone (the tray sets it from what the click achieved).
TEST_F(SystrayWinTest, CheckItemShowsItsMark) {
  tray->AddSeparator();
  Systray::Item option = tray->AddCheckItem("Allow connecting without asking", "", false);
  Start();
  tray->SetIcon(trayIconFile(kIdleColour));
  HWND icon = nullptr;
  ASSERT_TRUE(eventually([&] { return (icon = iconShowing(kIdleColour)) != nullptr; }));

  const std::vector<std::wstring> head{L"[Remote Support: starting]", L"-", L"Chat with technician...",
                                       L"End support session", L"-"};
  auto with = [&](const std::wstring& last) {
    auto v = head;
    v.push_back(last);
    return v;
  };
  EXPECT_EQ(openMenu(icon), with(L"Allow connecting without asking"));
  EXPECT_EQ(choose({VK_END, VK_RETURN}), option);
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";
  EXPECT_EQ(openMenu(icon), with(L"Allow connecting without asking")) << "a click alone does not mark it";
  pressKeys({VK_ESCAPE});
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";

  tray->SetChecked(option, true);
  EXPECT_EQ(openMenu(icon), with(L"* Allow connecting without asking"));
  EXPECT_EQ(choose({VK_END, VK_RETURN}), option);
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";
  tray->SetChecked(option, false);
  EXPECT_EQ(openMenu(icon), with(L"Allow connecting without asking"));
  pressKeys({VK_ESCAPE});
  EXPECT_TRUE(eventually([&] { return threadWindow(loopThread, L"#32768", true) == nullptr; })) << "menu closed";
}

}  // namespace
}  // namespace zelk::ui
