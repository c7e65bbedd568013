#include "client/activity_log.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "base/fsutil.h"

namespace zelk::client {

namespace {

// When the record outgrows its size limit it is cut to this share of it, so
// that a full record is not rewritten for every new line.
constexpr uint64_t kKeepNumerator = 3, kKeepDenominator = 4;

// The lines of content, each with its line end (a last line without one gets it).
std::vector<std::string_view> Lines(std::string_view content) {
  std::vector<std::string_view> out;
  while (!content.empty()) {
    size_t end = content.find('\n');
    size_t len = end == std::string_view::npos ? content.size() : end + 1;
    out.push_back(content.substr(0, len));
    content.remove_prefix(len);
  }
  return out;
}

}  // namespace

std::string FormatActivityLine(base::WallTime t, std::string_view session, std::string_view text) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  if (secs > t) secs -= std::chrono::seconds(1);  // before 1970 the cast rounds up
  std::string line = base::FormatRFC3339Local(secs);
  line += "  session ";
  line += session.empty() ? std::string_view("-") : session;
  line += "  ";
  line += text;
  line += '\n';
  return line;
}

std::optional<base::WallTime> ActivityLineTime(std::string_view line) {
  size_t end = line.find(' ');
  if (end == std::string_view::npos) return std::nullopt;
  auto t = base::ParseRFC3339(line.substr(0, end));
  if (!t.ok()) return std::nullopt;
  return *t;
}

std::string TrimActivity(std::string_view content, base::WallTime now, const ActivityLimits& limits,
                         uint64_t keep_bytes) {
  const base::WallTime cutoff = now - limits.maxAge;
  std::vector<std::string_view> kept;
  uint64_t size = 0;
  bool dropping = false;  // a line without a time goes as the line before it (kept at the start: its age is unknown)
  for (std::string_view line : Lines(content)) {
    if (auto t = ActivityLineTime(line)) dropping = *t < cutoff;
    if (dropping) continue;
    kept.push_back(line);
    size += line.size() + (line.back() == '\n' ? 0 : 1);
  }
  size_t first = 0;
  if (size > limits.maxBytes) {
    while (first < kept.size() && size > keep_bytes) {
      size -= kept[first].size() + (kept[first].back() == '\n' ? 0 : 1);
      first++;
    }
  }
  std::string out;
  out.reserve(size);
  for (size_t i = first; i < kept.size(); i++) {
    out += kept[i];
    if (out.back() != '\n') out += '\n';
  }
  return out;
}

base::Error ActivityLog::Append(base::WallTime t, std::string_view session, std::string_view text) {
  const std::string line = FormatActivityLine(t, session, text);
  if (!read_) {
    // The first line of an existing record tells how old it is; later appends keep that in mind.
    auto content = base::ReadFile(file_);
    if (content.ok()) {
      size_t end = content->find('\n');
      oldest_ = ActivityLineTime(std::string_view(*content).substr(0, end));
    } else if (!base::Is(content.err(), base::ErrNotExist)) {
      return content.err();
    }
    read_ = true;
  }
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(file_, ec);
  if (ec) size = 0;
  if (size + line.size() > limits_.maxBytes || (oldest_ && *oldest_ < t - limits_.maxAge)) return rewrite(t, line);

  if (base::Error err = base::MkdirAll(file_.parent_path())) return err;
  auto f = base::OpenAppend(file_);
  if (!f.ok()) return f.err();
  bool written = std::fwrite(line.data(), 1, line.size(), *f) == line.size();
  bool closed = std::fclose(*f) == 0;
  if (!written || !closed) return base::NewError("write " + base::PathToUTF8(file_) + ": cannot write");
  if (!oldest_) oldest_ = ActivityLineTime(line);
  return base::Error();
}

base::Error ActivityLog::rewrite(base::WallTime now, std::string_view line) {
  std::string content;
  if (auto old = base::ReadFile(file_); old.ok()) {
    content = std::move(*old);
  } else if (!base::Is(old.err(), base::ErrNotExist)) {
    return old.err();
  }
  if (!content.empty() && content.back() != '\n') content += '\n';  // a line cut short by a crash
  content += line;
  std::string trimmed =
      TrimActivity(content, now, limits_, limits_.maxBytes / kKeepDenominator * kKeepNumerator);
  if (base::Error err = base::WriteFileAtomic(file_, trimmed)) return err;
  size_t end = trimmed.find('\n');
  oldest_ = ActivityLineTime(std::string_view(trimmed).substr(0, end));
  return base::Error();
}

}  // namespace zelk::client
