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
#include "screen/monitors_win.h"

namespace zelk::screen {

static_assert(sizeof(INPUT) == 40, "the 64-bit INPUT record");

// Absolute move over the primary monitor: x and y (0..1) times 65535, cut
// towards zero; MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE.
INPUT moveRecord(double x, double y);
// Absolute move over another monitor: the pixel under the fraction of m, in
// the 0..65535 coordinates of the virtual desktop (the box around every monitor
// of all), aimed at the pixel's middle; with MOUSEEVENTF_VIRTUALDESK.
INPUT virtualMoveRecord(double x, double y, const Monitor& m, const std::vector<Monitor>& all);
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

// Whether Windows drops injected input into the window without a word (UIPI): its process runs
// with more rights than this one, an elevated token where this one is not, or one this process
// may not even read.
bool refusesInput(HWND window);

// Where input goes: the foreground window, and whether it refuses input. Tests give their own.
struct InputTarget {
  std::function<HWND()> foreground;
  std::function<bool(HWND)> refuses;
};
InputTarget systemTarget();

// The injector over a given send, target and monitor list, so tests can see the records and
// the notices. Before each event it looks at the foreground window (again only when that
// changed); the first event into each window that refuses input brings kInputBlockedNotice.
// The records are sent either way.
std::unique_ptr<Injector> newWinInjector(SendRecord send, InputTarget target = {},
                                         std::function<std::vector<Monitor>()> monitors = winMonitors);

}  // namespace zelk::screen
