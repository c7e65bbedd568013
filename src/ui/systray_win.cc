// The tray icon on Windows: Shell_NotifyIcon with a hidden window on the
// loop's (main) thread. The menu is kept as a plain model under a lock and
// built afresh each time it pops up, so hidden items simply are not added;
// icon and tooltip changes are handed to the window thread.
#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/fsutil.h"
#include "ui/click_queue.h"
#include "ui/event_loop.h"
#include "ui/labels.h"
#include "ui/systray.h"

namespace zelk::ui {

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;  // the icon's mouse events
constexpr UINT kApplyMessage = WM_APP + 2;  // icon or tooltip changed
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr UINT kFirstCommand = 1000;
constexpr wchar_t kClassName[] = L"ZelkTrayWindow";

std::wstring wide(const std::string& s) { return base::PathFromUTF8(s).wstring(); }

class ShellTray : public Systray {
 public:
  explicit ShellTray(std::unique_ptr<EventLoop> loop) : loop_(std::move(loop)) {}

  void Run(std::function<void()> on_ready) override {
    loop_->Run([this, on_ready = std::move(on_ready)] {
      create();
      on_ready();
    });
  }

  void Quit() override {
    clicks_.Close();
    HWND hwnd;
    {
      std::lock_guard lk(mu_);
      hwnd = hwnd_;
    }
    // The window removes the icon first, so no dead icon stays behind; then the loop ends.
    if (!hwnd || !PostMessageW(hwnd, kQuitMessage, 0, 0)) loop_->Quit();
  }

  void SetIcon(const std::string& ico) override {
    // The icon file as a resource directory: the PNG image it holds becomes the icon.
    auto* dir = reinterpret_cast<PBYTE>(const_cast<char*>(ico.data()));
    int offset = LookupIconIdFromDirectoryEx(dir, TRUE, 32, 32, LR_DEFAULTCOLOR);
    HICON icon = nullptr;
    if (offset > 0 && static_cast<size_t>(offset) < ico.size()) {
      icon = CreateIconFromResourceEx(dir + offset, static_cast<DWORD>(ico.size() - offset), TRUE, 0x00030000, 32,
                                      32, LR_DEFAULTCOLOR);
    }
    if (!icon) return;
    HICON old;
    {
      std::lock_guard lk(mu_);
      old = icon_;
      icon_ = icon;
    }
    apply();
    if (old) DestroyIcon(old);
  }

  void SetTooltip(const std::string& text) override {
    {
      std::lock_guard lk(mu_);
      tooltip_ = wide(text);
    }
    apply();
  }

  Item AddItem(const std::string& title, const std::string& tooltip) override {
    std::lock_guard lk(mu_);
    items_.push_back({wide(menuText(title)), wide(tooltip), false, true, true});
    return static_cast<Item>(items_.size() - 1);
  }

  Item AddCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    std::lock_guard lk(mu_);
    items_.push_back({wide(menuText(title)), wide(tooltip), false, true, true, true, checked});
    return static_cast<Item>(items_.size() - 1);
  }

  void AddSeparator() override {
    std::lock_guard lk(mu_);
    items_.push_back({L"", L"", true, true, true});
  }

  void SetTitle(Item item, const std::string& title) override {
    std::lock_guard lk(mu_);
    if (valid(item)) items_[item].title = wide(menuText(title));
  }

  void SetEnabled(Item item, bool enabled) override {
    std::lock_guard lk(mu_);
    if (valid(item)) items_[item].enabled = enabled;
  }

  void SetVisible(Item item, bool visible) override {
    std::lock_guard lk(mu_);
    if (valid(item)) items_[item].visible = visible;
  }

  void SetChecked(Item item, bool checked) override {
    std::lock_guard lk(mu_);
    if (valid(item) && items_[item].checkable) items_[item].checked = checked;
  }

  Item WaitClick() override { return clicks_.Wait(); }

 private:
  struct entry {
    std::wstring title, tooltip;
    bool separator, enabled, visible;
    bool checkable = false, checked = false;
  };

  bool valid(Item item) const { return item >= 0 && static_cast<size_t>(item) < items_.size(); }

  // Loop thread.
  void create() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ShellTray::wndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, kClassName, L"Remote Support", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, this);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    {
      std::lock_guard lk(mu_);
      hwnd_ = hwnd;
    }
    if (hwnd) addIcon(hwnd);
  }

  // Loop thread.
  void addIcon(HWND hwnd) {
    NOTIFYICONDATAW nid = data(hwnd);
    nid.uFlags |= NIF_MESSAGE;
    nid.uCallbackMessage = kTrayMessage;
    Shell_NotifyIconW(NIM_ADD, &nid);
  }

  // The icon's data as it stands (the tooltip cut to what the shell shows).
  NOTIFYICONDATAW data(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = 1;
    std::lock_guard lk(mu_);
    if (icon_) {
      nid.uFlags |= NIF_ICON;
      nid.hIcon = icon_;
    }
    nid.uFlags |= NIF_TIP;
    lstrcpynW(nid.szTip, tooltip_.c_str(), ARRAYSIZE(nid.szTip));
    return nid;
  }

  void apply() {
    HWND hwnd;
    {
      std::lock_guard lk(mu_);
      hwnd = hwnd_;
    }
    if (hwnd) PostMessageW(hwnd, kApplyMessage, 0, 0);
  }

  // Loop thread: the menu from the model, shown at the cursor; a chosen item becomes a click.
  void popup(HWND hwnd) {
    HMENU menu = CreatePopupMenu();
    {
      std::lock_guard lk(mu_);
      for (size_t i = 0; i < items_.size(); i++) {
        const entry& e = items_[i];
        if (!e.visible) continue;
        if (e.separator) {
          AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
          UINT flags = MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED) | (e.checked ? MF_CHECKED : MF_UNCHECKED);
          AppendMenuW(menu, flags, kFirstCommand + i, e.title.c_str());
        }
      }
    }
    POINT pt;
    GetCursorPos(&pt);
    SetForegroundWindow(hwnd);  // so the menu closes when the user clicks elsewhere
    UINT cmd = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, hwnd, nullptr);
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (cmd >= kFirstCommand) clicks_.Push(static_cast<Item>(cmd - kFirstCommand));
  }

  static LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<ShellTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case kTrayMessage:
        if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_LBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU) self->popup(hwnd);
        return 0;
      case kApplyMessage: {
        NOTIFYICONDATAW nid = self->data(hwnd);
        Shell_NotifyIconW(NIM_MODIFY, &nid);
        return 0;
      }
      case kQuitMessage: {
        NOTIFYICONDATAW nid = self->data(hwnd);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        self->loop_->Quit();
        return 0;
      }
      default:
        // Explorer restarted: the icon is added again.
        if (msg == self->taskbarCreated_ && msg != 0) self->addIcon(hwnd);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  std::unique_ptr<EventLoop> loop_;
  ClickQueue clicks_;
  UINT taskbarCreated_ = 0;  // loop thread

  std::mutex mu_;  // guards the fields below
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  std::vector<entry> items_;
};

}  // namespace

std::unique_ptr<Systray> NewSystray(std::unique_ptr<EventLoop> loop) {
  return std::make_unique<ShellTray>(std::move(loop));
}

}  // namespace zelk::ui
