#include <windows.h>

#include <functional>
#include <mutex>
#include <vector>

#include "base/wide.h"
#include "desktop/desktop.h"
#include "ui/native_forms.h"
#include "ui/texts.h"

namespace zelk::ui {

namespace {

using base::Narrow;
using base::Widen;

constexpr wchar_t kClass[] = L"ZelkNativeForm";

// A place in the scripts' Windows Forms pixels (96 to the inch).
struct Place {
  int x, y, w, h;
};

UINT windowDPI(HWND hwnd) {
  // Windows 10 1607 and later; the system's DPI before that.
  using Fn = UINT(WINAPI*)(HWND);
  static Fn fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (fn) {
    if (UINT dpi = fn(hwnd)) return dpi;
  }
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// A top-most fixed dialog window, centred on its screen's working area, laid
// out in the scripts' pixels scaled to its DPI (again when it moves to a screen
// of another DPI), run modally on the calling thread.
class Form {
 public:
  using CommandFunc = std::function<void(int id)>;

  Form(const std::string& title, int w, int h, int font_pt) : title_(Widen(title)), w_(w), h_(h), fontPt_(font_pt) {
    static std::once_flag registered;
    std::call_once(registered, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      wc.lpszClassName = kClass;
      RegisterClassExW(&wc);
    });
    hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST | WS_EX_CONTROLPARENT, kClass, title_.c_str(),
                            WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, w, h, nullptr, nullptr, GetModuleHandleW(nullptr),
                            this);
  }
  ~Form() {
    if (hwnd_) DestroyWindow(hwnd_);
    if (font_) DeleteObject(font_);
  }
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  bool ok() const { return hwnd_ != nullptr; }

  HWND Add(const wchar_t* cls, const std::wstring& text, int id, Place p, DWORD style, DWORD ex_style = 0) {
    HWND h = CreateWindowExW(ex_style, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    items_.push_back({h, p});
    return h;
  }

  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

  std::wstring Text(int id) const {
    HWND h = Item(id);
    std::wstring s(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), static_cast<int>(s.size()))));
    return s;
  }

  void Message(const std::string& text) { MessageBoxW(hwnd_, Widen(text).c_str(), title_.c_str(), MB_OK); }

  // Shows the window with the focus on focus and runs its messages until End;
  // gives End's id (IDCANCEL when the window is closed).
  int Run(HWND focus, CommandFunc on_command) {
    onCommand_ = std::move(on_command);
    layout(windowDPI(hwnd_), nullptr);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    SetFocus(focus);
    MSG msg;
    while (!done_) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
        break;
      }
      if (!IsDialogMessageW(hwnd_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    ShowWindow(hwnd_, SW_HIDE);
    return result_;
  }

  void End(int id) {
    result_ = id;
    done_ = true;
  }

 private:
  struct item {
    HWND hwnd;
    Place place;
  };

  int scale(int v) const { return MulDiv(v, static_cast<int>(dpi_), 96); }

  void layout(UINT dpi, const RECT* suggested) {
    dpi_ = dpi;
    HFONT old = font_;
    font_ = CreateFontW(-MulDiv(fontPt_, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    RECT r;
    if (suggested) {
      r = *suggested;
    } else {
      MONITORINFO mi{sizeof mi, {}, {}, 0};
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
      r.left = (mi.rcWork.left + mi.rcWork.right - scale(w_)) / 2;
      r.top = (mi.rcWork.top + mi.rcWork.bottom - scale(h_)) / 2;
      r.right = r.left + scale(w_);
      r.bottom = r.top + scale(h_);
    }
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (const item& it : items_) {
      SendMessageW(it.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
      SetWindowPos(it.hwnd, nullptr, scale(it.place.x), scale(it.place.y), scale(it.place.w), scale(it.place.h),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (old) DeleteObject(old);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, m, w, l);
    switch (m) {
      case WM_COMMAND:
        if (self->onCommand_ && (HIWORD(w) == BN_CLICKED || l == 0)) self->onCommand_(LOWORD(w));
        return 0;
      case WM_CLOSE:
        self->End(IDCANCEL);
        return 0;
      case WM_NEXTDLGCTL: {
        // What a dialog's own procedure does: a multi-line box hands Tab on this way.
        HWND to = LOWORD(l) ? reinterpret_cast<HWND>(w) : GetNextDlgTabItem(hwnd, GetFocus(), w != 0);
        if (to) SetFocus(to);
        return 0;
      }
      case WM_DPICHANGED:
        self->layout(HIWORD(w), reinterpret_cast<RECT*>(l));
        return 0;
      case WM_CTLCOLORSTATIC: {
        // Read-only text boxes stay white, as the scripts make them.
        wchar_t cls[16];
        if (GetClassNameW(reinterpret_cast<HWND>(l), cls, 16) && lstrcmpiW(cls, L"Edit") == 0) {
          SetBkColor(reinterpret_cast<HDC>(w), RGB(255, 255, 255));
          return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        break;
      }
    }
    return DefWindowProcW(hwnd, m, w, l);
  }

  std::wstring title_;
  int w_, h_, fontPt_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  std::vector<item> items_;
  CommandFunc onCommand_;
  bool done_ = false;
  int result_ = IDCANCEL;
};

constexpr DialogResult kCannotShow{"", false, true};
constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;

std::wstring windowText(std::string_view text) { return Widen(desktop::CRLF(scriptText(text))); }

}  // namespace

// As prompt.ps1: the question as plain text above one line of input.
DialogResult nativePrompt(const std::string& title, const std::string& message) {
  enum { kMsg = 100, kEntry };
  Form f(title, 480, 380, 9);
  if (!f.ok()) return kCannotShow;
  f.Add(L"STATIC", windowText(message), kMsg, {12, 12, 440, 240}, SS_LEFT | SS_NOPREFIX);
  HWND entry = f.Add(L"EDIT", L"", kEntry, {12, 262, 440, 23}, kEdit, WS_EX_CLIENTEDGE);
  f.Add(L"BUTTON", L"OK", IDOK, {296, 296, 75, 23}, WS_TABSTOP | BS_DEFPUSHBUTTON);
  f.Add(L"BUTTON", L"Cancel", IDCANCEL, {377, 296, 75, 23}, kButton);
  int end = f.Run(entry, [&](int id) {
    if (id == IDOK || id == IDCANCEL) f.End(id);
  });
  if (end != IDOK) return {};
  return {Narrow(f.Text(kEntry)), true, false};
}

// As intake.ps1: four fields, the help type, the description, the code link.
DialogResult nativeIntake(const std::string& title, const std::string& intro, const proto::Intake& prefill,
                          const std::vector<std::string_view>& types) {
  enum { kIntro = 200, kName, kCompany, kPhone, kEmail, kType, kDescription, kCodeLink };
  Form f(title, 520, 600, 10);
  if (!f.ok()) return kCannotShow;
  int y = 12;
  f.Add(L"STATIC", windowText(intro), kIntro, {14, y, 480, 44}, SS_LEFT | SS_NOPREFIX);
  y += 50;
  struct field {
    int id;
    const char* label;
    const std::string& value;
  };
  for (const field& fl : {field{kName, "Your name *", prefill.Name},
                          field{kCompany, "Business or organization (if any)", prefill.Company},
                          field{kPhone, "Phone number", prefill.Phone}, field{kEmail, "Email", prefill.Email}}) {
    f.Add(L"STATIC", Widen(fl.label), 0, {14, y, 480, 20}, SS_LEFT | SS_NOPREFIX);
    f.Add(L"EDIT", Widen(scriptText(fl.value)), fl.id, {14, y + 21, 476, 25}, kEdit, WS_EX_CLIENTEDGE);
    y += 54;
  }
  f.Add(L"STATIC", L"What do you need help with? *", 0, {14, y, 480, 20}, SS_LEFT | SS_NOPREFIX);
  HWND type = f.Add(L"COMBOBOX", L"", kType, {14, y + 21, 476, 240}, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
  for (std::string_view t : types) {
    if (!t.empty()) SendMessageW(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(t).c_str()));
  }
  y += 56;
  f.Add(L"STATIC", L"Tell us a little about the problem", 0, {14, y, 480, 20}, SS_LEFT | SS_NOPREFIX);
  HWND desc = f.Add(L"EDIT", L"", kDescription, {14, y + 21, 476, 90},
                    WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE);
  SendMessageW(desc, EM_LIMITTEXT, 2000, 0);
  y += 122;
  f.Add(L"BUTTON", L"I have a 6-digit code from my technician", kCodeLink, {14, y + 6, 280, 22},
        kButton | BS_FLAT);
  // "Request help" is the accept button, as in the script: Enter in a one-line field presses it.
  f.Add(L"BUTTON", L"Request help", IDOK, {300, y, 110, 32}, WS_TABSTOP | BS_DEFPUSHBUTTON);
  f.Add(L"BUTTON", L"Cancel", IDCANCEL, {416, y, 74, 32}, kButton);

  std::string answer;
  HWND first = prefill.Name.empty() ? f.Item(kName) : type;
  int end = f.Run(first, [&](int id) {
    if (id == IDCANCEL) f.End(id);
    if (id == kCodeLink) {
      answer = "CODE";
      f.End(IDOK);
    }
    if (id != IDOK) return;
    if (trimSpace(Narrow(f.Text(kName))).empty()) {
      f.Message("Please enter your name.");
      SetFocus(f.Item(kName));
      return;
    }
    LRESULT chosen = SendMessageW(type, CB_GETCURSEL, 0, 0);
    if (chosen == CB_ERR) {
      f.Message("Please choose what you need help with.");
      SetFocus(type);
      return;
    }
    std::wstring chosenText(static_cast<size_t>(SendMessageW(type, CB_GETLBTEXTLEN, chosen, 0)) + 1, L'\0');
    chosenText.resize(static_cast<size_t>(SendMessageW(type, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(chosenText.data()))));
    proto::Intake in;
    in.Name = Narrow(f.Text(kName));
    in.Company = Narrow(f.Text(kCompany));
    in.Phone = Narrow(f.Text(kPhone));
    in.Email = Narrow(f.Text(kEmail));
    in.Type = Narrow(chosenText);
    in.Description = Narrow(f.Text(kDescription));
    answer = intakeAnswer(in);
    f.End(IDOK);
  });
  if (end != IDOK) return {};
  return {answer, true, false};
}

// As terms.ps1: the terms in a scrolling box; "I agree" only while the box is ticked.
DialogResult nativeTerms(const std::string& text) {
  enum { kTerms = 300, kCheck };
  Form f(kTermsTitle, 640, 640, 9);
  if (!f.ok()) return kCannotShow;
  HWND terms = f.Add(L"EDIT", L"", kTerms, {12, 12, 600, 470},
                     WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, WS_EX_CLIENTEDGE);
  SendMessageW(terms, EM_SETLIMITTEXT, 0, 0);
  SetWindowTextW(terms, windowText(text).c_str());
  HWND check = f.Add(L"BUTTON", L"I have read and agree to these terms, and I am allowed to give access to this computer.",
                     kCheck, {12, 492, 600, 40}, WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE);
  HWND agree = f.Add(L"BUTTON", L"I agree", IDOK, {416, 544, 96, 32}, WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED);
  f.Add(L"BUTTON", L"Decline", IDCANCEL, {518, 544, 94, 32}, kButton);
  auto checked = [&] { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED; };
  int end = f.Run(check, [&](int id) {
    if (id == kCheck) EnableWindow(agree, checked());
    if (id == IDCANCEL || (id == IDOK && checked())) f.End(id);
  });
  return {"", end == IDOK && checked(), false};
}

}  // namespace zelk::ui
