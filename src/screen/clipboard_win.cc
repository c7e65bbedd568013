// The Windows clipboard: CF_UNICODETEXT. A message-only window on a thread of
// its own is the clipboard listener (WM_CLIPBOARDUPDATE) and the owner of the
// text set here; opening the clipboard is retried while another program holds
// it open.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/wide.h"
#include "screen/clipboard.h"

namespace zelk::screen {

namespace {

constexpr auto kSetWait = std::chrono::seconds(3);
constexpr UINT kSetMessage = WM_APP + 1;
constexpr int kOpenTries = 20;  // 20 ms apart: a program holds the clipboard open only briefly
constexpr wchar_t kClassName[] = L"zelkClipboard";

bool openClipboard(HWND wnd) {
  for (int i = 0; i < kOpenTries; i++) {
    if (OpenClipboard(wnd)) return true;
    Sleep(20);
  }
  return false;
}

class winClipboard : public Clipboard {
 public:
  winClipboard(OnCopy onCopy, size_t max) : onCopy_(std::move(onCopy)), max_(max) {}
  ~winClipboard() override { Close(); }

  // Starts the window's thread; an error when the window could not be made.
  base::Error Start() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return started_; });
    return startErr_;
  }

  base::Error Set(const std::string& text) override {
    std::unique_lock lk(mu_);
    if (closed_ || !wnd_) return base::NewError("the clipboard is closed");
    pending_ = text;
    uint64_t seq = ++asked_;
    PostMessageW(wnd_, kSetMessage, 0, 0);
    if (!cv_.wait_for(lk, kSetWait, [&] { return answered_ >= seq || closed_; }))
      return base::NewError("the clipboard did not answer");
    if (answered_ < seq) return base::NewError("the clipboard is closed");
    return setErr_;
  }

  void Close() override {
    HWND wnd;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      wnd = wnd_;
    }
    cv_.notify_all();
    if (wnd) PostMessageW(wnd, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static LRESULT CALLBACK proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<winClipboard*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (self) {
      if (msg == WM_CLIPBOARDUPDATE) {
        self->changed();
        return 0;
      }
      if (msg == kSetMessage) {
        self->setPending();
        return 0;
      }
      if (msg == WM_CLOSE) {
        RemoveClipboardFormatListener(wnd);
        DestroyWindow(wnd);
        return 0;
      }
      if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
      }
    }
    return DefWindowProcW(wnd, msg, wp, lp);
  }

  void run() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a clipboard before this one registered it
    HWND wnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    base::Error err;
    if (!wnd) {
      err = base::NewError("cannot create the clipboard window (error " + std::to_string(GetLastError()) + ")");
    } else {
      SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      if (!AddClipboardFormatListener(wnd)) {
        err = base::NewError("cannot watch the clipboard (error " + std::to_string(GetLastError()) + ")");
        DestroyWindow(wnd);
        wnd = nullptr;
      }
    }
    {
      std::lock_guard lk(mu_);
      wnd_ = wnd;
      startErr_ = err;
      started_ = true;
    }
    cv_.notify_all();
    if (!wnd) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    std::lock_guard lk(mu_);
    wnd_ = nullptr;
  }

  void setPending() {
    std::optional<std::string> text;
    uint64_t seq;
    {
      std::lock_guard lk(mu_);
      text = std::exchange(pending_, std::nullopt);
      seq = asked_;
    }
    if (!text) return;
    base::Error err = put(*text);
    {
      std::lock_guard lk(mu_);
      setErr_ = err;
      answered_ = seq;
    }
    cv_.notify_all();
  }

  base::Error put(const std::string& text) {
    std::wstring w = base::Widen(text);
    HWND wnd;
    {
      std::lock_guard lk(mu_);
      wnd = wnd_;
    }
    if (!openClipboard(wnd)) return base::NewError("another program holds the clipboard");
    base::Error err;
    const size_t bytes = (w.size() + 1) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* p = mem ? GlobalLock(mem) : nullptr;
    if (!p) {
      err = base::NewError("out of memory for the clipboard text");
    } else {
      memcpy(p, w.c_str(), bytes);
      GlobalUnlock(mem);
      // Emptying makes our window the owner, which tells our own update apart.
      if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, mem)) {
        err = base::NewError("SetClipboardData failed (error " + std::to_string(GetLastError()) + ")");
      } else {
        mem = nullptr;  // the clipboard's now
      }
    }
    if (mem) GlobalFree(mem);
    CloseClipboard();
    return err;
  }

  void changed() {
    HWND wnd;
    {
      std::lock_guard lk(mu_);
      wnd = wnd_;
    }
    if (GetClipboardOwner() == wnd) return;  // the text we set
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !openClipboard(wnd)) return;
    std::wstring w;
    size_t size = 0;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
        // Up to the first NUL, within the memory block.
        size_t n = 0, most = GlobalSize(h) / sizeof(wchar_t);
        while (n < most && p[n]) n++;
        w.assign(p, n);
        GlobalUnlock(h);
      }
    }
    CloseClipboard();
    std::string text = base::Narrow(w);
    size = text.size();
    if (size > max_) text.clear();
    if (onCopy_ && size > 0) onCopy_(text, size);
  }

  const OnCopy onCopy_;
  const size_t max_;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  base::Error startErr_;
  HWND wnd_ = nullptr;
  bool closed_ = false;
  std::optional<std::string> pending_;
  uint64_t asked_ = 0, answered_ = 0;
  base::Error setErr_;
};

}  // namespace

base::Result<std::unique_ptr<Clipboard>> NewClipboard(Clipboard::OnCopy on_copy, size_t max) {
  auto c = std::make_unique<winClipboard>(std::move(on_copy), max);
  if (base::Error err = c->Start()) return err;
  return std::unique_ptr<Clipboard>(std::move(c));
}

}  // namespace zelk::screen
