// SendInput injection: the INPUT records of each operation, built by pure
// functions, and the injector that sends them one record per call.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "screen/injector.h"

namespace zelk::screen {

static_assert(sizeof(INPUT) == 40, "the 64-bit INPUT record");

// Absolute move over the primary monitor: x and y (0..1) times 65535, cut
// towards zero; MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE.
INPUT moveRecord(double x, double y);
// Button 0 left, 1 middle, 2 right; none for another number.
std::optional<INPUT> buttonRecord(int button, bool down);
// The vertical record (MouseData -dy) first, then the horizontal one (dx); none
// for an axis that is 0.
std::vector<INPUT> wheelRecords(int dx, int dy);
// By scan code, with the extended flag from the key table (NumLock by its
// virtual key, extended); none for a name that is not in the table.
std::optional<INPUT> keyRecord(std::string_view name, bool down);

// Sends one record (SendInput with the count 1 and the record size).
using SendRecord = std::function<void(const INPUT&)>;
void sendInput(const INPUT& in);

// The injector over a given send, so tests can see the records.
std::unique_ptr<Injector> newWinInjector(SendRecord send);

}  // namespace zelk::screen
