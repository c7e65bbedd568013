#include "screen/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#ifdef __linux__
#include <linux/input-event-codes.h>
#endif

namespace zelk::screen {
namespace {

TEST(Keys, TableHas104DistinctNamesAndKeys) {
  const auto& t = keyTable();
  EXPECT_EQ(t.size(), 104u);
  std::set<std::string> names;
  std::set<std::pair<uint16_t, bool>> keys;
  for (const auto& [name, s] : t) {
    names.insert(name);
    keys.insert({s.code, s.ext});
  }
  EXPECT_EQ(names.size(), 104u);
  EXPECT_EQ(keys.size(), 104u) << "two names for one physical key";
}

TEST(Keys, Entries) {
  struct Case {
    const char* name;
    uint16_t code;
    bool ext;
  } cases[] = {
      {"Escape", 0x01, false},     {"Digit1", 0x02, false},      {"Digit9", 0x0A, false},
      {"Digit0", 0x0B, false},     {"Minus", 0x0C, false},       {"KeyQ", 0x10, false},
      {"KeyP", 0x19, false},       {"Enter", 0x1C, false},       {"NumpadEnter", 0x1C, true},
      {"ControlLeft", 0x1D, false}, {"ControlRight", 0x1D, true}, {"KeyA", 0x1E, false},
      {"KeyL", 0x26, false},       {"KeyZ", 0x2C, false},        {"KeyM", 0x32, false},
      {"Slash", 0x35, false},      {"NumpadDivide", 0x35, true}, {"NumpadMultiply", 0x37, false},
      {"PrintScreen", 0x37, true}, {"AltRight", 0x38, true},     {"F1", 0x3B, false},
      {"F10", 0x44, false},        {"F11", 0x57, false},         {"F12", 0x58, false},
      {"Numpad7", 0x47, false},    {"Home", 0x47, true},         {"ArrowLeft", 0x4B, true},
      {"Delete", 0x53, true},      {"NumpadDecimal", 0x53, false}, {"IntlBackslash", 0x56, false},
      {"MetaLeft", 0x5B, true},    {"MetaRight", 0x5C, true},    {"ContextMenu", 0x5D, true},
  };
  for (const auto& c : cases) {
    const scan* s = lookupKey(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->code, c.code) << c.name;
    EXPECT_EQ(s->ext, c.ext) << c.name;
  }
}

TEST(Keys, NamesOutsideTheTable) {
  for (const char* name : {"Pause", "F13", "F24", "NumpadEqual", "Lang1", "AudioVolumeUp", "keya", "KEYA", "Key",
                           "", "Digit", "F0", "F"}) {
    EXPECT_EQ(lookupKey(name), nullptr) << name;
  }
}

TEST(Keys, EveryKeyHasItsOwnEvdevCode) {
  std::set<int> codes;
  for (const auto& [name, s] : keyTable()) {
    int c = evdevCode(s);
    EXPECT_GT(c, 0) << name;
    EXPECT_LT(c, 248) << name;  // X key codes stop at 255
    codes.insert(c);
  }
  EXPECT_EQ(codes.size(), 104u);
  EXPECT_EQ(evdevCode({0x70, false}), 0);
  EXPECT_EQ(evdevCode({0x01, true}), 0);
}

#ifdef __linux__
// Every name against the kernel's own constant for that key.
TEST(Keys, EvdevCodesMatchTheKernelHeader) {
  std::map<std::string, int> want = {
      {"Escape", KEY_ESC}, {"Minus", KEY_MINUS}, {"Equal", KEY_EQUAL}, {"Backspace", KEY_BACKSPACE},
      {"Tab", KEY_TAB}, {"BracketLeft", KEY_LEFTBRACE}, {"BracketRight", KEY_RIGHTBRACE}, {"Enter", KEY_ENTER},
      {"ControlLeft", KEY_LEFTCTRL}, {"Semicolon", KEY_SEMICOLON}, {"Quote", KEY_APOSTROPHE},
      {"Backquote", KEY_GRAVE}, {"ShiftLeft", KEY_LEFTSHIFT}, {"Backslash", KEY_BACKSLASH}, {"Comma", KEY_COMMA},
      {"Period", KEY_DOT}, {"Slash", KEY_SLASH}, {"ShiftRight", KEY_RIGHTSHIFT}, {"NumpadMultiply", KEY_KPASTERISK},
      {"AltLeft", KEY_LEFTALT}, {"Space", KEY_SPACE}, {"CapsLock", KEY_CAPSLOCK}, {"NumLock", KEY_NUMLOCK},
      {"ScrollLock", KEY_SCROLLLOCK}, {"Numpad7", KEY_KP7}, {"Numpad8", KEY_KP8}, {"Numpad9", KEY_KP9},
      {"NumpadSubtract", KEY_KPMINUS}, {"Numpad4", KEY_KP4}, {"Numpad5", KEY_KP5}, {"Numpad6", KEY_KP6},
      {"NumpadAdd", KEY_KPPLUS}, {"Numpad1", KEY_KP1}, {"Numpad2", KEY_KP2}, {"Numpad3", KEY_KP3},
      {"Numpad0", KEY_KP0}, {"NumpadDecimal", KEY_KPDOT}, {"IntlBackslash", KEY_102ND}, {"F11", KEY_F11},
      {"F12", KEY_F12}, {"NumpadEnter", KEY_KPENTER}, {"ControlRight", KEY_RIGHTCTRL},
      {"NumpadDivide", KEY_KPSLASH}, {"PrintScreen", KEY_SYSRQ}, {"AltRight", KEY_RIGHTALT}, {"Home", KEY_HOME},
      {"ArrowUp", KEY_UP}, {"PageUp", KEY_PAGEUP}, {"ArrowLeft", KEY_LEFT}, {"ArrowRight", KEY_RIGHT},
      {"End", KEY_END}, {"ArrowDown", KEY_DOWN}, {"PageDown", KEY_PAGEDOWN}, {"Insert", KEY_INSERT},
      {"Delete", KEY_DELETE}, {"MetaLeft", KEY_LEFTMETA}, {"MetaRight", KEY_RIGHTMETA},
      {"ContextMenu", KEY_COMPOSE},
      {"Digit1", KEY_1}, {"Digit2", KEY_2}, {"Digit3", KEY_3}, {"Digit4", KEY_4}, {"Digit5", KEY_5},
      {"Digit6", KEY_6}, {"Digit7", KEY_7}, {"Digit8", KEY_8}, {"Digit9", KEY_9}, {"Digit0", KEY_0},
      {"KeyQ", KEY_Q}, {"KeyW", KEY_W}, {"KeyE", KEY_E}, {"KeyR", KEY_R}, {"KeyT", KEY_T}, {"KeyY", KEY_Y},
      {"KeyU", KEY_U}, {"KeyI", KEY_I}, {"KeyO", KEY_O}, {"KeyP", KEY_P}, {"KeyA", KEY_A}, {"KeyS", KEY_S},
      {"KeyD", KEY_D}, {"KeyF", KEY_F}, {"KeyG", KEY_G}, {"KeyH", KEY_H}, {"KeyJ", KEY_J}, {"KeyK", KEY_K},
      {"KeyL", KEY_L}, {"KeyZ", KEY_Z}, {"KeyX", KEY_X}, {"KeyC", KEY_C}, {"KeyV", KEY_V}, {"KeyB", KEY_B},
      {"KeyN", KEY_N}, {"KeyM", KEY_M}, {"F1", KEY_F1}, {"F2", KEY_F2}, {"F3", KEY_F3}, {"F4", KEY_F4},
      {"F5", KEY_F5}, {"F6", KEY_F6}, {"F7", KEY_F7}, {"F8", KEY_F8}, {"F9", KEY_F9}, {"F10", KEY_F10},
  };
  ASSERT_EQ(want.size(), 104u);
  for (const auto& [name, s] : keyTable()) {
    auto it = want.find(name);
    ASSERT_NE(it, want.end()) << name;
    EXPECT_EQ(evdevCode(s), it->second) << name;
  }
}
#endif

}  // namespace
}  // namespace zelk::screen
