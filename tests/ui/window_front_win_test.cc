// The agent raises the chat window itself, without activating it, on the
// window the script names; only a top-level window of that script's process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ui/chat_window.h"
#include "ui/fake_wish.h"
#include "ui/window_front.h"

namespace zelk::ui {
namespace {

using testing::FakeWish;

// A hidden top-level window (and a child of it) on a thread that pumps their messages.
class TestWindow {
 public:
  TestWindow() {
    std::promise<void> made;
    thread_ = std::thread([this, &made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"ZelkFrontTest";
      RegisterClassW(&wc);
      hwnd = CreateWindowExW(0, wc.lpszClassName, L"front test", WS_OVERLAPPEDWINDOW, 50, 50, 200, 150, nullptr,
                             nullptr, wc.hInstance, nullptr);
      child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, hwnd, nullptr, wc.hInstance, nullptr);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      made.set_value();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    made.get_future().wait();
  }
  ~TestWindow() {
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    thread_.join();
  }
  uint64_t Handle(HWND h) const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

  HWND hwnd = nullptr, child = nullptr;
  std::atomic<int> activations{0};

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && m == WM_ACTIVATE && LOWORD(w) != WA_INACTIVE) self->activations++;
    if (m == WM_CLOSE) {
      DestroyWindow(h);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(h, m, w, l);
  }
  std::thread thread_;
};

TEST(WindowFrontWin, RaisesOnlyATopLevelWindowOfTheNamedProcess) {
  TestWindow w;
  DWORD self = GetCurrentProcessId();
  EXPECT_FALSE(raiseQuietly(w.Handle(w.hwnd), self + 4));
  EXPECT_FALSE(raiseQuietly(w.Handle(w.child), self));
  EXPECT_FALSE(raiseQuietly(0, self));
  Sleep(200);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));

  ASSERT_TRUE(raiseQuietly(w.Handle(w.hwnd), self));
  EXPECT_TRUE(FakeWish::WaitFor([&] { return IsWindowVisible(w.hwnd) != FALSE; }));
  Sleep(200);
  EXPECT_EQ(w.activations.load(), 0);
  EXPECT_NE(GetForegroundWindow(), w.hwnd);
  // From the taskbar too. (Windows restores it without activating it; Wine
  // activates a window restored by SW_SHOWNOACTIVATE, so that is not checked.)
  ShowWindow(w.hwnd, SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(w.hwnd));
  ASSERT_TRUE(raiseQuietly(w.Handle(w.hwnd), self));
  EXPECT_TRUE(FakeWish::WaitFor([&] { return !IsIconic(w.hwnd); }));
}

// The chat script names its window at its start; a technician's message then
// brings it up without activating it, also when the message came first.
TEST(WindowFrontWin, ChatWindowIsRaisedByTheAgent) {
  FakeWish ps;
  ps.Put("chat.window.1", "");
  chatWin win("Remote Support: chat", [](const std::string&) { return base::Error(); }, [] {});
  win.Incoming("Dana", "hello");
  ASSERT_TRUE(FakeWish::WaitFor([&] { return ps.Has("chat", 1, "handle"); }));
  HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(ps.Get("chat", 1, "handle"))));
  EXPECT_TRUE(FakeWish::WaitFor([&] { return IsWindowVisible(hwnd) != FALSE; }));
  ShowWindow(hwnd, SW_HIDE);
  win.Raise();
  EXPECT_TRUE(FakeWish::WaitFor([&] { return IsWindowVisible(hwnd) != FALSE; }));
  win.Close();
  ASSERT_TRUE(FakeWish::WaitFor([&] { return ps.Has("chat", 1, "done"); }));
  EXPECT_EQ(ps.Get("chat", 1, "activated"), "no");
}

}  // namespace
}  // namespace zelk::ui
