// The tray's texts: status labels, the suffix of the active-session labels and
// the chat notices about screen sharing and AI assist. Plain functions of their
// inputs, so every text can be checked without a display.
#pragma once

#include <string>

namespace zelk::proto {
struct AIStatus;
struct ScreenStatus;
}  // namespace zelk::proto

namespace zelk::ui {

inline constexpr char kQueuedBalloon[] =
    "Thanks! Your request was sent. Keep this program open; a technician will connect shortly. You will be asked to "
    "allow the connection.";
inline constexpr char kReconnectingStatus[] = "Connection lost: reconnecting...";
inline constexpr char kScreenStopped[] = "Screen sharing stopped.";
inline constexpr char kAIOff[] = "AI assist turned off.";

// The queue label for a position given as decimal text (or empty).
std::string queuedLabel(const std::string& detail);

// The status line for a state; tech and suffix are used by "active".
std::string stateLabel(const std::string& state, const std::string& detail, const std::string& tech,
                       const std::string& suffix);

// " · controlling your screen" / " · viewing your screen" and " · AI assist active", as they apply.
std::string suffixFor(const proto::ScreenStatus& screen, const proto::AIStatus& ai);

// The notice when screen sharing starts or changes mode.
std::string ScreenBanner(const proto::ScreenStatus& s);

// The notice when AI assist starts or changes mode.
std::string AIBanner(const proto::AIStatus& s);

// A title as a Windows menu item shows it literally: there "&" marks the next
// letter as the item's access key, so each "&" is written twice.
std::string menuText(const std::string& title);

}  // namespace zelk::ui
