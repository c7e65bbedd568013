// SendInput injection: the exact INPUT records (through a recording send, since
// Wine turns scan-code records into key code 0), their layout, the release of
// held keys and buttons on Close, and a real absolute move of the pointer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "screen/injector_win.h"
#include "screen/input.h"
#include "screen/keys.h"

namespace zelk::screen {
namespace {

// One record as text, every field of its kind: "mouse dx dy data flags time extra"
// or "key vk scan flags time extra", numbers in hexadecimal where they are flags.
std::string text(const INPUT& in) {
  char buf[128];
  if (in.type == INPUT_MOUSE) {
    std::snprintf(buf, sizeof buf, "mouse %ld %ld %ld 0x%04lx t%lu e%llu", static_cast<long>(in.mi.dx),
                  static_cast<long>(in.mi.dy), static_cast<long>(static_cast<LONG>(in.mi.mouseData)),
                  static_cast<unsigned long>(in.mi.dwFlags), static_cast<unsigned long>(in.mi.time),
                  static_cast<unsigned long long>(in.mi.dwExtraInfo));
  } else if (in.type == INPUT_KEYBOARD) {
    std::snprintf(buf, sizeof buf, "key vk%u 0x%02x 0x%04lx t%lu e%llu", in.ki.wVk, in.ki.wScan,
                  static_cast<unsigned long>(in.ki.dwFlags), static_cast<unsigned long>(in.ki.time),
                  static_cast<unsigned long long>(in.ki.dwExtraInfo));
  } else {
    std::snprintf(buf, sizeof buf, "type %lu", static_cast<unsigned long>(in.type));
  }
  return buf;
}

struct Recorded {
  std::vector<INPUT> records;
  std::string Take() {
    std::string out;
    for (const auto& r : records) out += (out.empty() ? "" : "; ") + text(r);
    records.clear();
    return out.empty() ? "nothing" : out;
  }
};

class Records : public ::testing::Test {
 protected:
  Records() : inj_(newWinInjector([this](const INPUT& in) { sent_.records.push_back(in); }, InputTarget{})) {}
  std::string send(std::string_view json) {
    auto ev = ParseInputEvent(json);
    if (!ev.ok()) return "parse error";
    Inject(*inj_, *ev);
    return sent_.Take();
  }
  Recorded sent_;
  std::unique_ptr<Injector> inj_;
};

TEST_F(Records, EventsAsRecords) {
  struct Case {
    std::string_view event, want;
  } cases[] = {
      {R"({"t":"m","x":1.5,"y":-0.2})", "mouse 65535 0 0 0x8001 t0 e0"},
      {R"({"t":"m","x":0.5,"y":0.5})", "mouse 32767 32767 0 0x8001 t0 e0"},
      {R"({"t":"m","x":0.25,"y":0.999999})", "mouse 16383 65534 0 0x8001 t0 e0"},
      {R"({"t":"b","b":0,"d":true})", "mouse 0 0 0 0x0002 t0 e0"},
      {R"({"t":"b","b":0})", "mouse 0 0 0 0x0004 t0 e0"},
      {R"({"t":"b","b":1,"d":true})", "mouse 0 0 0 0x0020 t0 e0"},
      {R"({"t":"b","b":1})", "mouse 0 0 0 0x0040 t0 e0"},
      {R"({"t":"b","b":2,"d":true})", "mouse 0 0 0 0x0008 t0 e0"},
      {R"({"t":"b","b":2})", "mouse 0 0 0 0x0010 t0 e0"},
      {R"({"t":"b","b":3,"d":true})", "nothing"},
      {R"({"t":"b","b":-1,"d":true})", "nothing"},
      {R"({"t":"w","dx":0,"dy":5000})", "mouse 0 0 -1200 0x0800 t0 e0"},
      {R"({"t":"w","dx":120,"dy":-120})", "mouse 0 0 120 0x0800 t0 e0; mouse 0 0 120 0x1000 t0 e0"},
      {R"({"t":"w","dx":-240,"dy":0})", "mouse 0 0 -240 0x1000 t0 e0"},
      {R"({"t":"w","dx":0,"dy":0})", "nothing"},
      {R"({"t":"k","c":"ArrowLeft","d":true})", "key vk0 0x4b 0x0009 t0 e0"},
      {R"({"t":"k","c":"ArrowLeft"})", "key vk0 0x4b 0x000b t0 e0"},
      {R"({"t":"k","c":"KeyA","d":true})", "key vk0 0x1e 0x0008 t0 e0"},
      {R"({"t":"k","c":"KeyA","d":false})", "key vk0 0x1e 0x000a t0 e0"},
      // NumLock by VK_NUMLOCK (144) with the extended flag and no scan-code flag:
      // scan code 0x45 on its own would be Pause.
      {R"({"t":"k","c":"NumLock","d":true})", "key vk144 0x45 0x0001 t0 e0"},
      {R"({"t":"k","c":"NumLock"})", "key vk144 0x45 0x0003 t0 e0"},
      {R"({"t":"k","c":"Pause","d":true})", "nothing"},
      {R"({"t":"k","c":"01234567890123456789012345678901","d":true})", "nothing"},
      {R"({"t":"key"})", "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.event), c.want) << c.event;
}

// Every name of the key table, down and up (NumLock is in the cases above).
TEST_F(Records, EveryKey) {
  for (const auto& [name, s] : keyTable()) {
    if (name == "NumLock") continue;
    auto down = keyRecord(name, true), up = keyRecord(name, false);
    ASSERT_TRUE(down && up) << name;
    char want[64];
    std::snprintf(want, sizeof want, "key vk0 0x%02x 0x%04x t0 e0", s.code, 0x8 | (s.ext ? 0x1 : 0));
    EXPECT_EQ(text(*down), want) << name;
    std::snprintf(want, sizeof want, "key vk0 0x%02x 0x%04x t0 e0", s.code, 0xA | (s.ext ? 0x1 : 0));
    EXPECT_EQ(text(*up), want) << name;
  }
  EXPECT_FALSE(keyRecord("F13", true));
}

// The 40-byte 64-bit records: the fields at Windows' offsets, the rest zero.
TEST_F(Records, Layout) {
  static_assert(sizeof(INPUT) == 40);
  INPUT m = moveRecord(1, 0.5);
  const auto* b = reinterpret_cast<const uint8_t*>(&m);
  auto u32 = [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  EXPECT_EQ(u32(b + 0), 0u);         // INPUT_MOUSE
  EXPECT_EQ(u32(b + 8), 65535u);     // dx
  EXPECT_EQ(u32(b + 12), 32767u);    // dy
  EXPECT_EQ(u32(b + 16), 0u);        // mouseData
  EXPECT_EQ(u32(b + 20), 0x8001u);   // flags
  EXPECT_EQ(u32(b + 24), 0u);        // time
  for (int i = 32; i < 40; i++) EXPECT_EQ(b[i], 0) << i;  // extra

  INPUT k = *keyRecord("NumpadEnter", false);
  const auto* kb = reinterpret_cast<const uint8_t*>(&k);
  EXPECT_EQ(u32(kb + 0), 1u);  // INPUT_KEYBOARD
  uint16_t vk, sc;
  std::memcpy(&vk, kb + 8, 2);
  std::memcpy(&sc, kb + 10, 2);
  EXPECT_EQ(vk, 0);
  EXPECT_EQ(sc, 0x1C);
  EXPECT_EQ(u32(kb + 12), 0x000Bu);  // scan code | extended | key up
  for (int i = 16; i < 40; i++) EXPECT_EQ(kb[i], 0) << i;
}

// A foreground window that refuses input (UIPI) is told of once, at the first event into it,
// and its records are sent anyway; the check runs again only when the foreground changes.
TEST(InjectWin, RefusingWindowToldOncePerWindow) {
  const HWND plain = reinterpret_cast<HWND>(0x10), admin = reinterpret_cast<HWND>(0x20),
             other = reinterpret_cast<HWND>(0x30);
  HWND front = plain;
  int checks = 0;
  InputTarget target{[&] { return front; }, [&](HWND w) {
                       checks++;
                       return w != plain;
                     }};
  int sent = 0;
  auto inj = newWinInjector([&](const INPUT&) { sent++; }, target);
  auto event = [&](HWND w) {
    front = w;
    inj->Key("KeyA", true);
    inj->Key("KeyA", false);
    return inj->TakeNotice();
  };
  EXPECT_EQ(event(plain), "");
  EXPECT_EQ(event(admin), kInputBlockedNotice);
  EXPECT_EQ(event(admin), "") << "once per window";
  inj->Move(0.5, 0.5);
  EXPECT_EQ(inj->TakeNotice(), "");
  EXPECT_EQ(event(plain), "");
  EXPECT_EQ(event(admin), "") << "the same window again";
  front = other;
  inj->Wheel(0, 120);
  EXPECT_EQ(inj->TakeNotice(), kInputBlockedNotice) << "another window that refuses";
  EXPECT_EQ(checks, 5) << "checked only when the foreground changed";
  EXPECT_EQ(sent, 12) << "the records go out either way";
}

// The system's check: this process's own window and the desktop's never refuse input here
// (Wine cannot elevate; every process has the same token).
TEST(InjectWin, SystemCheckOnWindowsThatTakeInput) {
  EXPECT_FALSE(refusesInput(GetDesktopWindow()));
  EXPECT_FALSE(refusesInput(nullptr));
  HWND own = CreateWindowExW(0, L"STATIC", L"zelk", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(refusesInput(own));
  DestroyWindow(own);
  EXPECT_TRUE(systemTarget().foreground && systemTarget().refuses);
}

TEST_F(Records, CloseReleasesWhatIsHeldThenDropsEverything) {
  send(R"({"t":"k","c":"ShiftLeft","d":true})");
  send(R"({"t":"k","c":"ControlRight","d":true})");
  send(R"({"t":"b","b":0,"d":true})");
  send(R"({"t":"b","b":2,"d":true})");
  send(R"({"t":"b","b":2})");
  send(R"({"t":"k","c":"KeyC","d":true})");
  send(R"({"t":"k","c":"KeyC"})");
  inj_->Close();
  EXPECT_EQ(sent_.Take(),
            "key vk0 0x1d 0x000b t0 e0; key vk0 0x2a 0x000a t0 e0; mouse 0 0 0 0x0004 t0 e0");
  inj_->Close();
  EXPECT_EQ(sent_.Take(), "nothing");
  EXPECT_EQ(send(R"({"t":"m","x":0.5,"y":0.5})"), "nothing");
  EXPECT_EQ(send(R"({"t":"k","c":"KeyA","d":true})"), "nothing");
}

// Real SendInput: an absolute move lands on the pixel under the fraction of
// the primary monitor.
TEST(InjectWin, AbsoluteMoveMovesThePointer) {
  auto inj = NewInjector();
  ASSERT_TRUE(inj.ok());
  EXPECT_TRUE(IsProcessDPIAware()) << "NewInjector makes the process DPI aware first";
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    double x, y;
  } cases[] = {{0.5, 0.5}, {0.25, 0.75}, {0, 0}, {0.9, 0.1}};
  for (const auto& c : cases) {
    (*inj)->Move(c.x, c.y);
    Sleep(100);
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_NEAR(p.x, c.x * w, 1.5) << c.x << "," << c.y;
    EXPECT_NEAR(p.y, c.y * h, 1.5) << c.x << "," << c.y;
  }
  (*inj)->Close();
}

}  // namespace
}  // namespace zelk::screen
