#include "screen/injector_win.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <set>
#include <utility>

#include "screen/capturer.h"
#include "screen/keys.h"
#include "screen/winapi_win.h"

namespace zelk::screen {

namespace {

INPUT mouse(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

constexpr scan kNumLock{0x45, false};

INPUT key(scan s, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = s.code;
  if (s == kNumLock) {
    // Scan code 0x45 alone is Pause to Windows; NumLock goes by its virtual key,
    // extended as the keyboard driver reports it (the scan code rides along for
    // programs that read it from the message).
    in.ki.wVk = VK_NUMLOCK;
    in.ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (down ? 0 : KEYEVENTF_KEYUP);
    return in;
  }
  in.ki.wVk = 0;
  in.ki.dwFlags = KEYEVENTF_SCANCODE | (s.ext ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

// Keeps what the technician holds down, so that Close can let go of it: a
// session that ends mid-drag or mid-shortcut must not leave a button or a
// modifier stuck on the user's desktop. After Close, events are dropped.
// A burst goes out event by event (the default Burst): SendInput costs no round
// trip, and the foreground window is looked at before each event, as a click of
// the burst may bring a window that refuses input to the front.
class winInjector : public Injector {
 public:
  winInjector(SendRecord send, InputTarget target, std::function<std::vector<Monitor>()> monitors)
      : send_(std::move(send)), target_(std::move(target)), monitors_(std::move(monitors)) {}

  void Select(const std::string& id) override {
    std::lock_guard lock(mu_);
    selected_ = id;
  }

  std::string TakeNotice() override {
    std::lock_guard lock(mu_);
    return std::exchange(notice_, std::string());
  }

  void Button(int button, bool down) override {
    auto rec = buttonRecord(button, down);
    if (!rec) return;
    std::lock_guard lock(mu_);
    if (closed_) return;
    checkTarget();
    if (down) {
      buttons_.insert(button);
    } else {
      buttons_.erase(button);
    }
    send_(*rec);
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto [code, ext] : keys_) send_(key({code, ext}, false));
    for (int b : buttons_) send_(*buttonRecord(b, false));
    keys_.clear();
    buttons_.clear();
  }

  void Key(std::string_view name, bool down) override {
    const scan* s = lookupKey(name);
    if (!s) return;
    std::lock_guard lock(mu_);
    if (closed_) return;
    checkTarget();
    if (down) {
      keys_.insert({s->code, s->ext});
    } else {
      keys_.erase({s->code, s->ext});
    }
    send_(key(*s, down));
  }

  void Move(double x, double y) override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    checkTarget();
    if (!selected_.empty()) {
      // Listed again each time, as the capturer does, so both pick the same monitor.
      std::vector<Monitor> all = monitors_();
      const Monitor* m = PickMonitor(all, selected_);
      if (m && !m->Primary) return send_(virtualMoveRecord(x, y, *m, all));
    }
    send_(moveRecord(x, y));
  }

  void Wheel(int dx, int dy) override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    checkTarget();
    for (const INPUT& in : wheelRecords(dx, dy)) send_(in);
  }

 private:
  // Under mu_: a window that refuses input is told of once, at the first event into it.
  void checkTarget() {
    HWND window = target_.foreground ? target_.foreground() : nullptr;
    if (window == lastWindow_) return;
    lastWindow_ = window;
    if (window && target_.refuses && target_.refuses(window) && told_.insert(window).second)
      notice_ = std::string(kInputBlockedNotice);
  }

  // Also keeps each event's records together and in order against Close.
  std::mutex mu_;
  SendRecord send_;
  InputTarget target_;
  HWND lastWindow_ = nullptr;
  std::set<HWND> told_;  // the windows the technician was told about
  std::string notice_;
  const std::function<std::vector<Monitor>()> monitors_;
  std::string selected_;  // the monitor of Move; empty: the primary one
  bool closed_ = false;
  std::set<std::pair<uint16_t, bool>> keys_;  // scan code and extended flag
  std::set<int> buttons_;
};

}  // namespace

INPUT moveRecord(double x, double y) {
  // No MOUSEEVENTF_VIRTUALDESK: 0..65535 spans the primary monitor, the area
  // that is captured, so a fraction of the picture lands on the same pixel.
  return mouse(static_cast<LONG>(x * 65535), static_cast<LONG>(y * 65535), 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
}

INPUT virtualMoveRecord(double x, double y, const Monitor& m, const std::vector<Monitor>& all) {
  int left = m.X, top = m.Y, right = m.X + m.W, bottom = m.Y + m.H;
  for (const Monitor& o : all) {
    left = std::min(left, o.X), top = std::min(top, o.Y);
    right = std::max(right, o.X + o.W), bottom = std::max(bottom, o.Y + o.H);
  }
  const int px = m.X + std::clamp(static_cast<int>(x * m.W), 0, m.W - 1);
  const int py = m.Y + std::clamp(static_cast<int>(y * m.H), 0, m.H - 1);
  // Windows takes a coordinate c to the pixel c * size / 65536.
  auto norm = [](int offset, int size) {
    return static_cast<LONG>(std::min<int64_t>(65535, (static_cast<int64_t>(offset) * 65536 + 32768) / size));
  };
  return mouse(norm(px - left, right - left), norm(py - top, bottom - top), 0,
               MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK);
}

std::optional<INPUT> buttonRecord(int button, bool down) {
  // No move flag: the click happens where the pointer is.
  switch (button) {
    case 0: return mouse(0, 0, 0, down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    case 1: return mouse(0, 0, 0, down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP);
    case 2: return mouse(0, 0, 0, down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
    default: return std::nullopt;
  }
}

std::vector<INPUT> wheelRecords(int dx, int dy) {
  std::vector<INPUT> out;
  // A positive dy turns the wheel towards the user: towards the end of a document.
  if (dy != 0) out.push_back(mouse(0, 0, static_cast<DWORD>(-static_cast<int64_t>(dy)), MOUSEEVENTF_WHEEL));
  if (dx != 0) out.push_back(mouse(0, 0, static_cast<DWORD>(dx), MOUSEEVENTF_HWHEEL));
  return out;
}

std::optional<INPUT> keyRecord(std::string_view name, bool down) {
  const scan* s = lookupKey(name);
  if (!s) return std::nullopt;
  return key(*s, down);
}

void sendInput(const INPUT& in) {
  INPUT copy = in;
  win::SendInput(1, &copy, sizeof(INPUT));  // the result is not used: a refused event is lost
}

namespace {

bool elevatedToken(HANDLE token) {
  TOKEN_ELEVATION e{};
  DWORD n = 0;
  return GetTokenInformation(token, TokenElevation, &e, sizeof e, &n) && e.TokenIsElevated;
}

bool selfElevated() {
  static const bool elevated = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool e = elevatedToken(token);
    CloseHandle(token);
    return e;
  }();
  return elevated;
}

}  // namespace

bool refusesInput(HWND window) {
  if (selfElevated()) return false;
  DWORD pid = 0;
  win::GetWindowThreadProcessId(window, &pid);
  if (!pid || pid == GetCurrentProcessId()) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  HANDLE token = nullptr;
  bool refuses;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    refuses = elevatedToken(token);
    CloseHandle(token);
  } else {
    // An elevated process's token is closed to a process that is not.
    refuses = GetLastError() == ERROR_ACCESS_DENIED;
  }
  CloseHandle(process);
  return refuses;
}

InputTarget systemTarget() { return {win::GetForegroundWindow, refusesInput}; }

std::unique_ptr<Injector> newWinInjector(SendRecord send, InputTarget target,
                                         std::function<std::vector<Monitor>()> monitors) {
  return std::make_unique<winInjector>(std::move(send), std::move(target), std::move(monitors));
}

base::Result<std::unique_ptr<Injector>> NewInjector() {
  dpiAware();
  return newWinInjector(sendInput, systemTarget());
}

}  // namespace zelk::screen
