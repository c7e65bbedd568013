// The texts of a technician's summary or health report: what is shown and
// saved, and the name of its file on the Desktop.
#pragma once

#include <string>

#include "base/clock.h"

namespace zelk::proto {
struct Summary;
}

namespace zelk::ui {

// "a health report for your computer" or "a summary of this session".
std::string describedAs(const proto::Summary& s);

// Title, "From: ", "Date: " (e.g. "Tuesday, March 5, 2024 09:07"), a blank line and the body; LF line ends.
std::string SummaryText(base::WallTime t, const proto::Summary& s);

// "Support summary 2024-03-05 0907.txt" or "Computer health report 2024-03-05 0907.txt".
std::string SummaryFileName(const base::LocalTime& t, const std::string& kind);
std::string FileNameFor(base::WallTime t, const proto::Summary& s);

}  // namespace zelk::ui
