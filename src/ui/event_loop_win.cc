#include <windows.h>

#include <mutex>

#include "ui/event_loop.h"

namespace zelk::ui {

namespace {

class Win32Loop : public EventLoop {
 public:
  void Run(std::function<void()> on_ready) override {
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates this thread's queue
    {
      std::lock_guard lk(mu_);
      if (quit_) return;
      thread_ = GetCurrentThreadId();
    }
    on_ready();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Quit() override {
    std::lock_guard lk(mu_);
    if (quit_) return;
    quit_ = true;
    if (thread_ != 0) PostThreadMessageW(thread_, WM_QUIT, 0, 0);
  }

 private:
  std::mutex mu_;
  bool quit_ = false;
  DWORD thread_ = 0;
};

}  // namespace

std::unique_ptr<EventLoop> NewEventLoop() { return std::make_unique<Win32Loop>(); }

}  // namespace zelk::ui
