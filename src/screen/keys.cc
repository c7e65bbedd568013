#include "screen/keys.h"

#include <unordered_map>

namespace zelk::screen {

namespace {

std::vector<std::pair<std::string, scan>> buildTable() {
  std::vector<std::pair<std::string, scan>> t = {
      {"Escape", {0x01, false}},        {"Minus", {0x0C, false}},          {"Equal", {0x0D, false}},
      {"Backspace", {0x0E, false}},     {"Tab", {0x0F, false}},            {"BracketLeft", {0x1A, false}},
      {"BracketRight", {0x1B, false}},  {"Enter", {0x1C, false}},          {"ControlLeft", {0x1D, false}},
      {"Semicolon", {0x27, false}},     {"Quote", {0x28, false}},          {"Backquote", {0x29, false}},
      {"ShiftLeft", {0x2A, false}},     {"Backslash", {0x2B, false}},      {"Comma", {0x33, false}},
      {"Period", {0x34, false}},        {"Slash", {0x35, false}},          {"ShiftRight", {0x36, false}},
      {"NumpadMultiply", {0x37, false}}, {"AltLeft", {0x38, false}},       {"Space", {0x39, false}},
      {"CapsLock", {0x3A, false}},      {"NumLock", {0x45, false}},        {"ScrollLock", {0x46, false}},
      {"Numpad7", {0x47, false}},       {"Numpad8", {0x48, false}},        {"Numpad9", {0x49, false}},
      {"NumpadSubtract", {0x4A, false}}, {"Numpad4", {0x4B, false}},       {"Numpad5", {0x4C, false}},
      {"Numpad6", {0x4D, false}},       {"NumpadAdd", {0x4E, false}},      {"Numpad1", {0x4F, false}},
      {"Numpad2", {0x50, false}},       {"Numpad3", {0x51, false}},        {"Numpad0", {0x52, false}},
      {"NumpadDecimal", {0x53, false}}, {"IntlBackslash", {0x56, false}},  {"F11", {0x57, false}},
      {"F12", {0x58, false}},           {"NumpadEnter", {0x1C, true}},     {"ControlRight", {0x1D, true}},
      {"NumpadDivide", {0x35, true}},   {"PrintScreen", {0x37, true}},     {"AltRight", {0x38, true}},
      {"Home", {0x47, true}},           {"ArrowUp", {0x48, true}},         {"PageUp", {0x49, true}},
      {"ArrowLeft", {0x4B, true}},      {"ArrowRight", {0x4D, true}},      {"End", {0x4F, true}},
      {"ArrowDown", {0x50, true}},      {"PageDown", {0x51, true}},        {"Insert", {0x52, true}},
      {"Delete", {0x53, true}},         {"MetaLeft", {0x5B, true}},        {"MetaRight", {0x5C, true}},
      {"ContextMenu", {0x5D, true}},
  };
  auto row = [&t](std::string_view prefix, std::string_view chars, uint16_t first) {
    for (char c : chars) t.push_back({std::string(prefix) + c, {first++, false}});
  };
  row("Digit", "1234567890", 0x02);
  row("Key", "QWERTYUIOP", 0x10);
  row("Key", "ASDFGHJKL", 0x1E);
  row("Key", "ZXCVBNM", 0x2C);
  for (uint16_t n = 1; n <= 10; n++) t.push_back({"F" + std::to_string(n), {static_cast<uint16_t>(0x3A + n), false}});
  return t;
}

struct Index {
  std::unordered_map<std::string_view, scan> byName;
  explicit Index(const std::vector<std::pair<std::string, scan>>& t) {
    for (const auto& [name, s] : t) byName.emplace(name, s);
  }
};

const Index& index() {
  static const Index i(keyTable());
  return i;
}

}  // namespace

const std::vector<std::pair<std::string, scan>>& keyTable() {
  static const std::vector<std::pair<std::string, scan>> t = buildTable();
  return t;
}

const scan* lookupKey(std::string_view name) {
  const auto& m = index().byName;
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

int evdevCode(scan s) {
  if (!s.ext) return s.code >= 0x01 && s.code <= 0x58 ? s.code : 0;
  switch (s.code) {
    case 0x1C: return 96;   // KEY_KPENTER
    case 0x1D: return 97;   // KEY_RIGHTCTRL
    case 0x35: return 98;   // KEY_KPSLASH
    case 0x37: return 99;   // KEY_SYSRQ (Print Screen)
    case 0x38: return 100;  // KEY_RIGHTALT
    case 0x47: return 102;  // KEY_HOME
    case 0x48: return 103;  // KEY_UP
    case 0x49: return 104;  // KEY_PAGEUP
    case 0x4B: return 105;  // KEY_LEFT
    case 0x4D: return 106;  // KEY_RIGHT
    case 0x4F: return 107;  // KEY_END
    case 0x50: return 108;  // KEY_DOWN
    case 0x51: return 109;  // KEY_PAGEDOWN
    case 0x52: return 110;  // KEY_INSERT
    case 0x53: return 111;  // KEY_DELETE
    case 0x5B: return 125;  // KEY_LEFTMETA
    case 0x5C: return 126;  // KEY_RIGHTMETA
    case 0x5D: return 127;  // KEY_COMPOSE (the context-menu key)
    default: return 0;
  }
}

}  // namespace zelk::screen
