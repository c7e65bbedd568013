// The monitor a session shares: the viewer's choice, the list told to the
// viewer, and the fall-back to the primary monitor when the chosen one goes.
#include "screen/session.h"

namespace zelk::screen {

namespace {

proto::ScreenDisplays displaysMessage(const std::string& viewer, const MonitorSet& set) {
  proto::ScreenDisplays m;
  m.ViewerID = viewer;
  m.Current = set.Current;
  for (const Monitor& mon : set.List) {
    m.Displays.push_back({.ID = mon.ID, .Name = mon.Name, .X = mon.X, .Y = mon.Y, .Width = mon.W, .Height = mon.H,
                          .Primary = mon.Primary});
  }
  return m;
}

}  // namespace

void Session::SetDisplay(const std::string& id) {
  std::lock_guard lk(mu);
  wantedDisplay = id;
  displayChanged = true;
}

std::optional<std::string> Session::takeDisplayChange() {
  std::lock_guard lk(mu);
  if (!std::exchange(displayChanged, false)) return std::nullopt;
  return wantedDisplay;
}

bool Session::followMonitors(Capturer& c, MonitorSet& last) {
  MonitorSet now = c.Monitors();
  if (now == last) return false;
  bool switched = !last.Current.empty() && now.Current != last.Current;
  std::string gone;
  {
    std::lock_guard lk(mu);
    shownDisplay = now.Current;
    // The chosen monitor is not there (any more): the primary one stays shared,
    // also when the chosen one comes back.
    if (!wantedDisplay.empty() && wantedDisplay != now.Current && !displayChanged) {
      gone = std::exchange(wantedDisplay, std::string());
    }
  }
  if (!gone.empty()) {
    c.Select("");
    log.Info("screen display not found; sharing the primary one", {{"display", base::LogText(gone)}});
  }
  if (now.Current != last.Current) log.Info("screen display", {{"display", base::LogText(now.Current)}});
  last = now;
  (void)send(proto::kTypeScreenDisplays, base::json::EncodeRaw(displaysMessage(viewerID, now)));
  return switched;
}

}  // namespace zelk::screen
