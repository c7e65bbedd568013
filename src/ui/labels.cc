#include "ui/labels.h"

#include "proto/messages.h"

namespace zelk::ui {

namespace {
constexpr char kDot[] = " \u00b7 ";
}

std::string queuedLabel(const std::string& detail) {
  if (detail.empty() || detail == "0") return "Waiting for a technician...";
  if (detail == "1") return "Waiting for a technician (you are next)";
  return "Waiting for a technician (number " + detail + " in line)";
}

std::string stateLabel(const std::string& state, const std::string& detail, const std::string& tech,
                       const std::string& suffix) {
  std::string label;
  if (state == "connecting") {
    label = "Connecting...";
  } else if (state == "awaiting_consent") {
    label = "Waiting for your approval";
  } else if (state == "ended") {
    label = "Session ended";
  } else if (state == "queued") {
    label = queuedLabel(detail);
  } else if (state == "idle") {
    label = detail;
  } else if (state == "active") {
    label = "SESSION ACTIVE with " + tech + suffix;
  } else if (state == "reconnecting") {
    label = "Connection lost, reconnecting (" + detail + ")";
  } else {
    label = state;
  }
  return label.empty() ? state : label;
}

std::string suffixFor(const proto::ScreenStatus& screen, const proto::AIStatus& ai) {
  std::string s;
  if (screen.Active) s += std::string(kDot) + (screen.Mode == "control" ? "controlling your screen" : "viewing your screen");
  if (ai.Active) s += std::string(kDot) + "AI assist active";
  return s;
}

std::string ScreenBanner(const proto::ScreenStatus& s) {
  std::string who = s.StartedBy.empty() ? "Your technician" : s.StartedBy;
  std::string what =
      s.Mode == "control" ? " can see and control your screen (mouse and keyboard)" : " can see your screen";
  return who + what + ". To stop it, use \"Stop screen sharing\" in the Remote Support icon menu.";
}

std::string AIBanner(const proto::AIStatus& s) {
  if (s.Mode == "auto") return "AI assist active (AI can run commands; your technician is watching)";
  return "AI assist active (AI suggests; your technician approves each step)";
}

std::string menuText(const std::string& title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == '&') out.push_back('&');
    out.push_back(c);
  }
  return out;
}

}  // namespace zelk::ui
