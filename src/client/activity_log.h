// The activity record ("activity.log" in the data folder): one line per thing
// the technician did, readable by the user or their administrator afterwards.
// It keeps only the newest lines: none older than the age limit and never more
// than the size limit. Owner-only (0600); a rewrite goes through a temporary
// file renamed over the old one, so a crash never leaves half a record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace zelk::client {

inline constexpr char kActivityFileName[] = "activity.log";

struct ActivityLimits {
  uint64_t maxBytes = 1024 * 1024;
  std::chrono::seconds maxAge = std::chrono::hours(24 * 30);
};

// One record line with its line end: the local time to the second, the session
// id, the text. "2024-03-05T09:07:01+01:00  session 4f2a  Tina ran a command: dir"
std::string FormatActivityLine(base::WallTime t, std::string_view session, std::string_view text);

// The time a record line starts with; none for a line that is not one.
std::optional<base::WallTime> ActivityLineTime(std::string_view line);

// content without its lines older than the age limit and, when it is larger
// than the size limit, without its oldest lines until it fits in keep_bytes.
// Whole lines only; a line whose time cannot be read goes with the line before
// it (a line the user split by hand stays with its start), and is kept at the start.
std::string TrimActivity(std::string_view content, base::WallTime now, const ActivityLimits& limits,
                         uint64_t keep_bytes);

// Appends lines to the record. One writer at a time (the activity's poster thread).
class ActivityLog {
 public:
  explicit ActivityLog(std::filesystem::path file, ActivityLimits limits = {})
      : file_(std::move(file)), limits_(limits) {}

  const std::filesystem::path& File() const { return file_; }
  base::Error Append(base::WallTime t, std::string_view session, std::string_view text);

 private:
  // Rewrites the record with line added, trimmed to the limits.
  base::Error rewrite(base::WallTime now, std::string_view line);

  const std::filesystem::path file_;
  const ActivityLimits limits_;
  bool read_ = false;                   // oldest_ has been read from the file
  std::optional<base::WallTime> oldest_;  // the time of the record's first line
};

}  // namespace zelk::client
