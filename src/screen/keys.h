// The key table: KeyboardEvent code names (physical key positions) to scan
// codes of scan code set 1, and, for X11, to Linux evdev key codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::screen {

// One key: its set-1 scan code and whether it is an extended (0xE0-prefixed) key.
struct scan {
  uint16_t code = 0;
  bool ext = false;
  friend bool operator==(const scan&, const scan&) = default;
};

// The 104 entries in table order: the fixed keys, then the generated digit,
// letter and F1..F10 rows. Built once, never changed.
const std::vector<std::pair<std::string, scan>>& keyTable();

// The entry for a name (exact, case-sensitive), or nullptr when the name is not
// in the table.
const scan* lookupKey(std::string_view name);

// The Linux evdev code (input-event-codes.h) of the key at this scan code, or 0
// when there is none. Non-extended set-1 codes up to 0x58 equal their evdev codes.
int evdevCode(scan s);

}  // namespace zelk::screen
