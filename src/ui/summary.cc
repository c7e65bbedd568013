#include "ui/summary.h"

#include <cstdio>

#include "proto/messages.h"

namespace zelk::ui {

namespace {

constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

bool isReport(const std::string& kind) { return kind == "report"; }

}  // namespace

std::string describedAs(const proto::Summary& s) {
  return isReport(s.Kind) ? "a health report for your computer" : "a summary of this session";
}

std::string SummaryText(base::WallTime t, const proto::Summary& s) {
  base::LocalTime lt = base::ToLocal(t);
  char date[80];
  std::snprintf(date, sizeof date, "%s, %s %d, %04d %02d:%02d", kWeekdays[lt.weekday % 7], kMonths[(lt.month - 1) % 12],
                lt.day, lt.year, lt.hour, lt.minute);
  return s.Title + "\nFrom: " + (s.From.empty() ? "your technician" : s.From) + "\nDate: " + date + "\n\n" + s.Body +
         "\n";
}

std::string SummaryFileName(const base::LocalTime& t, const std::string& kind) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d.txt", t.year, t.month, t.day, t.hour, t.minute);
  return std::string(isReport(kind) ? "Computer health report " : "Support summary ") + stamp;
}

std::string FileNameFor(base::WallTime t, const proto::Summary& s) { return SummaryFileName(base::ToLocal(t), s.Kind); }

}  // namespace zelk::ui
