// The tray icon on Windows: Shell_NotifyIcon with a hidden window on the
// loop's (main) thread. The menu is kept as a plain model under a lock and
// built afresh each time it pops up, so hidden items simply are not added;
// icon and tooltip changes are handed to the window thread. The icon is made
// at the notification area's size for the current DPI, and again when that
// changes.
#include "ui/systray_win.h"

#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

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

// Shown once per user, from the icon: Windows keeps a new icon under the arrow by the clock.
constexpr wchar_t kIntroKey[] = L"Software\\zelk";
constexpr wchar_t kIntroValue[] = L"TrayIntroShown";
constexpr wchar_t kIntroTitle[] = L"Remote Support is running";
constexpr wchar_t kIntroText[] =
    L"Its icon is here, next to the clock; if you do not see it, click the arrow there. Right-click the icon for "
    L"its menu.";

template <class F>
F user32Function(const char* name) {
  HMODULE m = GetModuleHandleW(L"user32.dll");
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Whether this user has not had the balloon yet; marks it as had.
bool firstIntro() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kIntroKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD shown = 0, size = sizeof shown;
  bool first = RegQueryValueExW(key, kIntroValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&shown), &size) !=
               ERROR_SUCCESS;
  if (first) {
    shown = 1;
    first = RegSetValueExW(key, kIntroValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shown), sizeof shown) ==
            ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return first;
}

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
    HWND hwnd;
    {
      std::lock_guard lk(mu_);
      ico_ = ico;
      hwnd = hwnd_;
    }
    setIcon(ico, smallIconSize(hwnd));
    apply();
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

  // Makes the icon from ico at size and keeps it, in place of the one before.
  void setIcon(const std::string& ico, int size) {
    HICON icon = iconAtSize(ico, size);
    if (!icon) return;
    HICON old;
    {
      std::lock_guard lk(mu_);
      old = icon_;
      icon_ = icon;
      iconSize_ = size;
    }
    if (old) DestroyIcon(old);
  }

  // Loop thread: the DPI or the screen changed; the icon is made again when its size did.
  void resize(HWND hwnd) {
    int size = smallIconSize(hwnd);
    std::string ico;
    {
      std::lock_guard lk(mu_);
      if (size == iconSize_ || ico_.empty()) return;
      ico = ico_;
    }
    setIcon(ico, size);
    NOTIFYICONDATAW nid = data(hwnd);
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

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
    // Explorer's announcement that it restarted comes from a lower integrity level when the
    // program runs as administrator; without this the icon would not come back.
    if (hwnd && taskbarCreated_) ChangeWindowMessageFilterEx(hwnd, taskbarCreated_, MSGFLT_ALLOW, nullptr);
    {
      std::lock_guard lk(mu_);
      hwnd_ = hwnd;
    }
    if (!hwnd) return;
    resize(hwnd);  // an icon set before the window existed was made at the system's size
    addIcon(hwnd);
    if (firstIntro()) intro(hwnd);
  }

  // Loop thread: the balloon that shows the user where the icon is.
  void intro(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = 1;
    nid.uFlags = NIF_INFO;
    nid.dwInfoFlags = NIIF_INFO;
    lstrcpynW(nid.szInfoTitle, kIntroTitle, ARRAYSIZE(nid.szInfoTitle));
    lstrcpynW(nid.szInfo, kIntroText, ARRAYSIZE(nid.szInfo));
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  // Loop thread.
  void addIcon(HWND hwnd) {
    NOTIFYICONDATAW nid = data(hwnd);
    nid.uFlags |= NIF_MESSAGE;
    nid.uCallbackMessage = kTrayMessage;
    Shell_NotifyIconW(NIM_ADD, &nid);
    // Version 4: WM_CONTEXTMENU for a right click or the keyboard, NIN_SELECT for a left
    // click, with the place for the menu.
    nid.uVersion = NOTIFYICON_VERSION_4;
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &nid);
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

  // Loop thread: the menu from the model, shown at pt; a chosen item becomes a click.
  void popup(HWND hwnd, POINT pt) {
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
      case kTrayMessage: {
        UINT event = LOWORD(lp);
        POINT pt;
        if (self->version4_) {
          // The mouse messages still come too: only these open the menu, once.
          if (event != WM_CONTEXTMENU && event != NIN_SELECT && event != NIN_KEYSELECT) return 0;
          pt = {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
        } else {
          if (event != WM_RBUTTONUP && event != WM_LBUTTONUP && event != WM_CONTEXTMENU) return 0;
          GetCursorPos(&pt);
        }
        self->popup(hwnd, pt);
        return 0;
      }
      case WM_DPICHANGED:
      case WM_DISPLAYCHANGE:
      case WM_SETTINGCHANGE:
        self->resize(hwnd);
        return DefWindowProcW(hwnd, msg, wp, lp);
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
  bool version4_ = false;    // loop thread: the shell took NOTIFYICON_VERSION_4

  std::mutex mu_;  // guards the fields below
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  int iconSize_ = 0;
  std::string ico_;  // the icon file, to make the icon again at another size
  std::wstring tooltip_;
  std::vector<entry> items_;
};

}  // namespace

int smallIconSize(HWND hwnd) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  static const auto dpiForWindow = user32Function<DpiForWindow>("GetDpiForWindow");
  static const auto metricsForDpi = user32Function<MetricsForDpi>("GetSystemMetricsForDpi");
  UINT dpi = hwnd && dpiForWindow ? dpiForWindow(hwnd) : 0;
  int size = dpi && metricsForDpi ? metricsForDpi(SM_CXSMICON, dpi) : 0;
  return size > 0 ? size : GetSystemMetrics(SM_CXSMICON);
}

HICON iconAtSize(const std::string& ico, int size) {
  // The file's directory (16 bytes an entry, unlike a resource's): the exact size, else the
  // smallest larger one, else the largest.
  auto u8 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(ico[at])); };
  auto le = [&](size_t at, int n) {
    size_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | u8(at + i);
    return v;
  };
  if (ico.size() < 6 || size <= 0 || le(2, 2) != 1) return nullptr;
  size_t count = le(4, 2), bestSize = 0, bestLen = 0, bestAt = 0;
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); i++) {
    size_t e = 6 + 16 * i, n = u8(e) ? u8(e) : 256, len = le(e + 8, 4), at = le(e + 12, 4);
    if (at > ico.size() || len > ico.size() - at) continue;
    bool better = !bestLen || (n >= static_cast<size_t>(size) ? bestSize < static_cast<size_t>(size) || n < bestSize
                                                                 : bestSize < static_cast<size_t>(size) && n > bestSize);
    if (better) bestSize = n, bestLen = len, bestAt = at;
  }
  if (!bestLen) return nullptr;
  auto* bits = reinterpret_cast<PBYTE>(const_cast<char*>(ico.data())) + bestAt;
  return CreateIconFromResourceEx(bits, static_cast<DWORD>(bestLen), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

std::unique_ptr<Systray> NewSystray(std::unique_ptr<EventLoop> loop) {
  return std::make_unique<ShellTray>(std::move(loop));
}

}  // namespace zelk::ui
