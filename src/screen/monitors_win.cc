#include "screen/monitors_win.h"

#include <windows.h>

#include "base/wide.h"
#include "screen/winapi_win.h"

namespace zelk::screen {

namespace {

BOOL CALLBACK addMonitor(HMONITOR h, HDC, RECT*, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!win::GetMonitorInfoW(h, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  Monitor m;
  m.ID = base::Narrow(info.szDevice);
  m.Name = m.ID.rfind("\\\\.\\", 0) == 0 ? m.ID.substr(4) : m.ID;
  m.X = r.left;
  m.Y = r.top;
  m.W = r.right - r.left;
  m.H = r.bottom - r.top;
  m.Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  if (m.W > 0 && m.H > 0) list->push_back(std::move(m));
  return TRUE;
}

}  // namespace

std::vector<Monitor> winMonitors() {
  std::vector<Monitor> list;
  win::EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

}  // namespace zelk::screen
