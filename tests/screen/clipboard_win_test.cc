// The Win32 clipboard backend under Wine: a text set is read back through the
// clipboard API as another program would, a text another program sets arrives,
// and our own text is not reported as a copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "screen/clipboard.h"

namespace zelk::screen {
namespace {

using namespace std::chrono_literals;

std::wstring readClipboard() {
  std::wstring out;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); i++) Sleep(20);
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      out = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// Sets the text from a window of its own, as another program would.
void writeClipboard(HWND owner, const std::wstring& text) {
  for (int i = 0; i < 50 && !OpenClipboard(owner); i++) Sleep(20);
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
}

struct Copies {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, size_t>> got;
  bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [&] { return got.size() >= n; });
  }
};

TEST(ClipboardWin, SetReadBackAndOtherProgramsCopies) {
  Copies copies;
  auto clip = NewClipboard(
      [&](const std::string& text, size_t size) {
        {
          std::lock_guard lk(copies.mu);
          copies.got.emplace_back(text, size);
        }
        copies.cv.notify_all();
      },
      16);
  ASSERT_TRUE(clip.ok()) << clip.err().Text();
  ASSERT_FALSE((*clip)->Set("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_EQ(readClipboard(), L"caf\u00e9 \u20ac");

  HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  writeClipboard(other, L"from another program");  // 20 bytes: longer than 16, only its size
  // Updates close together are told once, with what the clipboard holds by then.
  ASSERT_TRUE(copies.WaitFor(1, 10s));
  writeClipboard(other, L"short \u00fc");
  ASSERT_TRUE(copies.WaitFor(2, 10s));
  {
    std::lock_guard lk(copies.mu);
    // Our own text was not reported: the first copy is the other program's.
    EXPECT_EQ(copies.got[0], (std::pair<std::string, size_t>{"", 20}));
    EXPECT_EQ(copies.got[1], (std::pair<std::string, size_t>{"short \xc3\xbc", 8}));
  }
  DestroyWindow(other);
  (*clip)->Close();
  EXPECT_TRUE((*clip)->Set("x"));  // closed
}

}  // namespace
}  // namespace zelk::screen
