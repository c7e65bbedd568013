// What the technician does, told to the user: one plain-language notice per
// request served (a command, a folder looked at, a file copied either way, the
// inventory read, screen sharing), shown as a notice line in the chat window
// and kept in the activity record. Only facts about the request: never a
// command's output, a file's content or an inventory value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "client/activity_log.h"
#include "proto/messages.h"

namespace zelk::client {

// How much of a text from outside (a command, a path, a name) a notice shows.
inline constexpr size_t kNoticeTextMax = 200;

// s as one line of at most max characters: line breaks and other control
// characters (direction overrides included, which could make a text read other
// than it is) shown as one space per run, cut on a character boundary with "…".
std::string OneLine(std::string_view s, size_t max = kNoticeTextMax);

// A size as the user reads it: "512 bytes", "2.1 MB" (KB, MB, GB, TB of 1024, one decimal).
std::string FormatSize(int64_t bytes);

// The technician's name as notices show it; "The technician" when there is none.
std::string TechnicianName(std::string_view name);

// The notice texts. tech is the name as TechnicianName gives it; the other
// texts come as the technician sent them.
std::string CommandNotice(std::string_view tech, std::string_view cmd);
// The line after a command's end: only when it was cancelled or timed out (empty otherwise).
std::string CommandEndNotice(std::string_view tech, std::string_view cmd, std::string_view error);
std::string FolderNotice(std::string_view tech, std::string_view path);
std::string DrivesNotice(std::string_view tech);
std::string FoldersNotice(std::string_view tech, size_t count, std::string_view last);
// reason empty: the transfer finished.
std::string DownloadNotice(std::string_view tech, std::string_view path, int64_t size, std::string_view reason);
std::string UploadNotice(std::string_view tech, std::string_view path, int64_t size, std::string_view reason);
std::string InventoryNotice(std::string_view tech);
// A clipboard text shared either way, told by its length only (characters, as
// the user counts them), never its content.
std::string ClipboardNotice(bool to_user, size_t characters);
// The screen record's change as a notice; empty when nothing changed for the user.
std::string ScreenNotice(std::string_view tech, const proto::ScreenStatus& prev, const proto::ScreenStatus& now);

// The notices of one session client. Notices go out in order on a thread of
// the activity's own, so a request's thread never waits on the chat window or
// the disk. Listings less than the fold time after a shown one are held back
// and told in one line when that time is up, so browsing does not flood the chat.
class Activity {
 public:
  struct Options {
    std::function<void(const std::string& text)> show;  // the chat window's notice line
    std::shared_ptr<ActivityLog> record;                // none: notices are only shown
    std::function<std::string()> session;               // the session id for the record
    base::Logger log;
    std::chrono::milliseconds fold = std::chrono::seconds(10);
  };
  explicit Activity(Options o);
  // Tells what is still held back, then stops the thread.
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  // The technician the user allowed (their name as the session request gave it).
  void SetTechnician(const std::string& name);

  void Command(const proto::Exec& req);
  void CommandEnded(const proto::Exec& req, const proto::ExecExit& exit);
  // path: the folder as the technician asked for it; drives: the list of drives was shown.
  void Listed(const std::string& path, bool drives = false);
  void Downloaded(const std::string& path, int64_t size, const std::string& reason);
  // An upload under way is told once at its end (UploadEnded).
  void UploadStarted(uint64_t transfer_id, const std::string& path, int64_t size);
  void UploadEnded(uint64_t transfer_id, const std::string& reason);
  // An upload told at once (refused, or an empty file saved).
  void Uploaded(const std::string& path, int64_t size, const std::string& reason);
  void Inventory();
  // to_user: the technician's text was put on the user's clipboard; else the user's went to the technician.
  void Clipboard(bool to_user, const std::string& text);
  // Only recorded: the tray shows its own screen notices in the chat.
  void Screen(const proto::ScreenStatus& s);
  // What became of the technician's input, as the technician is told it (input_notice).
  void InputNotice(const std::string& text);

  // Tells the listings held back now, and returns once every notice is out.
  void Flush();

 private:
  struct Notice {
    base::WallTime time;
    std::string session;
    std::string text;
    bool show = true;
  };
  struct Upload {
    std::string path;
    int64_t size = 0;
  };
  using Clock = std::chrono::steady_clock;

  void post(std::string text, bool show = true);
  void queueLocked(Notice n);
  // Queues the line for the listings held back, if they add anything.
  void foldLocked();
  std::string techLocked() const { return TechnicianName(tech_); }
  void run();
  void deliver(const Notice& n);

  const Options o_;
  std::mutex mu_;
  std::condition_variable cv_;  // the queue, the fold time or stopping changed; the thread went idle
  std::string tech_;
  std::deque<Notice> queue_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::optional<Clock::time_point> foldUntil_;  // listings until then are held back
  std::vector<std::pair<std::string, bool>> held_;  // the folders held back (drives or not), each once, the latest last
  std::string heldSession_;
  std::string lastFolder_;  // the folder of the last listing line
  std::map<uint64_t, Upload> uploads_;
  proto::ScreenStatus screen_;
  bool recordFailed_ = false;  // a failed write is logged once
  std::jthread thread_;         // started with the first notice
};

}  // namespace zelk::client
