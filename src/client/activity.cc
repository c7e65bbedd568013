#include "client/activity.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "base/utf8.h"

namespace zelk::client {

namespace {

constexpr char kEllipsis[] = "\u2026";

// Characters that break a line or change how the text around them reads.
bool Unshown(char32_t r) {
  return r < 0x20 || (r >= 0x7f && r <= 0x9f) || r == 0x061c || r == 0x200e || r == 0x200f || r == 0x2028 ||
         r == 0x2029 || (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069) || r == 0xfeff;
}

// A path as its folder and its name, each as the technician wrote it: "C:\Temp\a.txt"
// is "C:\Temp" and "a.txt"; a file in a root keeps the root's separator ("C:\", "/").
struct SplitPath {
  std::string_view folder, name;
};
SplitPath Split(std::string_view p) {
  size_t i = p.find_last_of("\\/");
  if (i == std::string_view::npos || i + 1 == p.size()) return {"", p};
  std::string_view folder = p.substr(0, i);
  if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder = p.substr(0, i + 1);
  return {folder, p.substr(i + 1)};
}

std::string Mode(const std::string& mode) { return mode == "control" ? "controlling" : "viewing"; }

}  // namespace

std::string OneLine(std::string_view s, size_t max) {
  std::string out;
  size_t chars = 0;
  bool gap = false;  // unshown characters since the last shown one
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    s.remove_prefix(d.size);
    if (Unshown(d.rune)) {
      gap = true;
      continue;
    }
    size_t need = gap && !out.empty() ? 2 : 1;
    if (chars + need > max) {
      out += kEllipsis;
      return out;
    }
    if (need == 2) out += ' ';
    gap = false;
    base::AppendRune(out, d.rune);
    chars += need;
  }
  return out;
}

std::string FormatSize(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes == 1) return "1 byte";
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  size_t unit = 0;
  v /= 1024;
  // 1023.96 KB reads as 1.0 MB, not 1024.0 KB.
  while (unit + 1 < std::size(kUnits) && std::round(v * 10) / 10 >= 1024) {
    v /= 1024;
    unit++;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr) + " " + kUnits[unit];
}

std::string TechnicianName(std::string_view name) {
  std::string n = OneLine(base::TrimSpace(name));
  return n.empty() ? "The technician" : n;
}

std::string CommandNotice(std::string_view tech, std::string_view cmd) {
  return std::string(tech) + " ran a command: " + OneLine(cmd);
}

std::string CommandEndNotice(std::string_view tech, std::string_view cmd, std::string_view error) {
  if (error == "cancelled") return std::string(tech) + "'s command was cancelled: " + OneLine(cmd);
  if (error.starts_with("timed out after ")) return std::string(tech) + "'s command " + OneLine(error) + ": " + OneLine(cmd);
  return "";
}

std::string FolderNotice(std::string_view tech, std::string_view path) {
  return std::string(tech) + " looked at the folder " + OneLine(path);
}

std::string DrivesNotice(std::string_view tech) { return std::string(tech) + " looked at the list of your drives"; }

std::string FoldersNotice(std::string_view tech, size_t count, std::string_view last) {
  return std::string(tech) + " looked at " + std::to_string(count) + " folders, last " + OneLine(last);
}

std::string DownloadNotice(std::string_view tech, std::string_view path, int64_t size, std::string_view reason) {
  std::string name = OneLine(Split(path).name);
  if (reason.empty()) return std::string(tech) + " copied " + name + " (" + FormatSize(size) + ") from your computer";
  return std::string(tech) + " could not copy " + name + " from your computer: " + OneLine(reason);
}

std::string UploadNotice(std::string_view tech, std::string_view path, int64_t size, std::string_view reason) {
  SplitPath p = Split(path);
  std::string where = p.folder.empty() ? "" : " to " + OneLine(p.folder);
  std::string name = OneLine(p.name);
  if (reason.empty()) return std::string(tech) + " saved " + name + " (" + FormatSize(size) + ")" + where;
  return std::string(tech) + " could not save " + name + where + ": " + OneLine(reason);
}

std::string InventoryNotice(std::string_view tech) { return std::string(tech) + " read your system information"; }

std::string ClipboardNotice(bool to_user, size_t characters) {
  std::string count = std::to_string(characters) + (characters == 1 ? " character)" : " characters)");
  return to_user ? "The technician put text on your clipboard (" + count
                 : "Your clipboard text went to the technician (" + count;
}

std::string ScreenNotice(std::string_view tech, const proto::ScreenStatus& prev, const proto::ScreenStatus& now) {
  if (!now.Active) return prev.Active ? "Screen sharing stopped" : "";
  std::string who = now.StartedBy.empty() ? std::string(tech) : TechnicianName(now.StartedBy);
  if (!prev.Active) return who + " started " + Mode(now.Mode) + " your screen";
  if (Mode(prev.Mode) != Mode(now.Mode)) return who + " is now " + Mode(now.Mode) + " your screen";
  return "";
}

// ---- Activity ----

Activity::Activity(Options o) : o_(std::move(o)) {}

Activity::~Activity() {
  Flush();
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Activity::SetTechnician(const std::string& name) {
  std::lock_guard lk(mu_);
  tech_ = name;
}

void Activity::post(std::string text, bool show) {
  std::string session = o_.session ? o_.session() : "";
  std::lock_guard lk(mu_);
  queueLocked({base::Now(), std::move(session), std::move(text), show});
}

void Activity::queueLocked(Notice n) {
  queue_.push_back(std::move(n));
  if (!thread_.joinable()) thread_ = std::jthread([this] { run(); });
  cv_.notify_all();
}

void Activity::Command(const proto::Exec& req) {
  std::string tech;
  {
    std::lock_guard lk(mu_);
    tech = techLocked();
  }
  post(CommandNotice(tech, req.Cmd));
}

void Activity::CommandEnded(const proto::Exec& req, const proto::ExecExit& exit) {
  std::string tech;
  {
    std::lock_guard lk(mu_);
    tech = techLocked();
  }
  if (std::string text = CommandEndNotice(tech, req.Cmd, exit.Error); !text.empty()) post(std::move(text));
}

void Activity::Listed(const std::string& path, bool drives) {
  std::string session = o_.session ? o_.session() : "";
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  if (foldUntil_ && now < *foldUntil_) {
    std::erase_if(held_, [&](const auto& h) { return h.first == path; });
    held_.emplace_back(path, drives);
    heldSession_ = std::move(session);
    return;
  }
  // The listings of a fold time that ended before the thread came round go first.
  foldLocked();
  lastFolder_ = path;
  foldUntil_ = now + o_.fold;
  queueLocked({base::Now(), std::move(session), drives ? DrivesNotice(techLocked()) : FolderNotice(techLocked(), path)});
}

void Activity::foldLocked() {
  if (held_.empty()) return;
  std::vector<std::pair<std::string, bool>> held;
  held.swap(held_);
  // The folder shown last, looked at again, is nothing new.
  if (held.size() == 1 && held[0].first == lastFolder_) return;
  lastFolder_ = held.back().first;
  std::string text;
  if (held.size() > 1) {
    text = FoldersNotice(techLocked(), held.size(), held.back().first);
  } else {
    text = held[0].second ? DrivesNotice(techLocked()) : FolderNotice(techLocked(), held[0].first);
  }
  queueLocked({base::Now(), heldSession_, std::move(text)});
}

void Activity::Downloaded(const std::string& path, int64_t size, const std::string& reason) {
  std::string tech;
  {
    std::lock_guard lk(mu_);
    tech = techLocked();
  }
  post(DownloadNotice(tech, path, size, reason));
}

void Activity::UploadStarted(uint64_t transfer_id, const std::string& path, int64_t size) {
  std::string session = o_.session ? o_.session() : "";
  std::lock_guard lk(mu_);
  auto [it, added] = uploads_.try_emplace(transfer_id, Upload{path, size});
  if (added) return;
  // The same transfer id again: the upload it named is dropped for the new one.
  queueLocked({base::Now(), std::move(session), UploadNotice(techLocked(), it->second.path, 0, "cancelled")});
  it->second = Upload{path, size};
}

void Activity::UploadEnded(uint64_t transfer_id, const std::string& reason) {
  std::string session = o_.session ? o_.session() : "";
  std::lock_guard lk(mu_);
  auto it = uploads_.find(transfer_id);
  if (it == uploads_.end()) return;
  Upload u = std::move(it->second);
  uploads_.erase(it);
  queueLocked({base::Now(), std::move(session), UploadNotice(techLocked(), u.path, u.size, reason)});
}

void Activity::Uploaded(const std::string& path, int64_t size, const std::string& reason) {
  std::string tech;
  {
    std::lock_guard lk(mu_);
    tech = techLocked();
  }
  post(UploadNotice(tech, path, size, reason));
}

void Activity::InputNotice(const std::string& text) { post(OneLine(text)); }

void Activity::Inventory() {
  std::string tech;
  {
    std::lock_guard lk(mu_);
    tech = techLocked();
  }
  post(InventoryNotice(tech));
}

void Activity::Clipboard(bool to_user, const std::string& text) {
  size_t characters = 0;
  for (std::string_view rest = text; !rest.empty(); characters++) rest.remove_prefix(base::DecodeRune(rest).size);
  post(ClipboardNotice(to_user, characters));
}

void Activity::Screen(const proto::ScreenStatus& s) {
  std::string session = o_.session ? o_.session() : "";
  std::lock_guard lk(mu_);
  proto::ScreenStatus prev = screen_;
  screen_ = s;
  if (s.Active && s.StartedBy.empty()) screen_.StartedBy = prev.StartedBy;
  std::string text = ScreenNotice(techLocked(), prev, screen_);
  if (!text.empty()) queueLocked({base::Now(), std::move(session), std::move(text), false});
}

void Activity::Flush() {
  std::unique_lock lk(mu_);
  foldLocked();
  foldUntil_.reset();
  cv_.wait(lk, [&] { return queue_.empty() && !delivering_; });
}

void Activity::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (foldUntil_ && Clock::now() >= *foldUntil_) {
      // Browsing that goes on is told once per fold time; after a quiet one the next listing is told at once.
      bool held = !held_.empty();
      foldLocked();
      if (held) {
        foldUntil_ = Clock::now() + o_.fold;
      } else {
        foldUntil_.reset();
      }
    }
    if (!queue_.empty()) {
      Notice n = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
      lk.unlock();
      deliver(n);
      lk.lock();
      delivering_ = false;
      cv_.notify_all();
      continue;
    }
    if (stopping_) return;
    if (foldUntil_) {
      cv_.wait_until(lk, *foldUntil_);
    } else {
      cv_.wait(lk);
    }
  }
}

void Activity::deliver(const Notice& n) {
  if (n.show && o_.show) o_.show(n.text);
  if (!o_.record) return;
  if (base::Error err = o_.record->Append(n.time, n.session, n.text); err && !recordFailed_) {
    recordFailed_ = true;  // once: a full disk would otherwise log every notice
    o_.log.Warn("activity record not written", {{"err", err}});
  }
}

}  // namespace zelk::client
