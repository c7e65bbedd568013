// The chat window: a long-lived window script that talks JSON lines with the
// agent on its standard input and output. The agent keeps the conversation's
// history, so a window whose process ended is started again with all of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "ui/chat_ui.h"

namespace zelk::ui {

inline constexpr size_t kMaxHistory = 200;
inline constexpr size_t kMaxWindowLine = 65536;

struct chatEntry {
  std::string kind;  // "msg" (technician), "mine" (the user), "sys" (notice)
  std::string who;
  std::string body;
  std::string ts;  // local "HH:MM"
  uint64_t seq = 0;
};

// One message from the window: "t" and, for "send", "body"; for "window"
// (the Windows script names its window), "handle" in decimal.
struct windowLine {
  std::string t;
  std::string body;
  std::string handle;
};
// The line read as a JSON object; nothing when it is not one.
std::optional<windowLine> parseWindowLine(std::string_view line);

// Splits a byte stream into lines ended by LF (a CR before it is dropped).
// A line longer than the limit stops the splitter for good.
class lineSplitter {
 public:
  explicit lineSplitter(size_t max_line) : max_(max_line) {}
  // Appends data; complete lines are returned through Next.
  void Feed(std::string_view data);
  // The next complete line, if any.
  bool Next(std::string* line);
  bool TooLong() const { return tooLong_; }

 private:
  size_t max_;
  std::string buf_;
  size_t start_ = 0;
  bool tooLong_ = false;
};

class chatWin : public chatUI {
 public:
  chatWin(std::string title, SendHandler on_send, EndHandler on_end);
  ~chatWin() override;

  void Close() override;
  void Incoming(const std::string& who, const std::string& text) override;
  bool Native() override { return true; }
  void Reopen() override;
  void Quit() override;
  void Raise() override;
  void SetTitle(const std::string& title) override;
  void Show() override;
  void Status(const std::string& text) override;
  void System(const std::string& text) override;

  // The history as it stands (for tests and the replay).
  std::vector<chatEntry> History();

 private:
  struct reader {
    std::shared_ptr<platform::Process> proc;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  // With mu_ held: makes sure a window runs; skip_seq leaves that entry out of the replay.
  bool ensureLocked(uint64_t skip_seq);
  void writeLocked(const std::string& json);
  void closeLocked();
  chatEntry recordLocked(const std::string& kind, const std::string& who, const std::string& text);
  chatEntry record(const std::string& kind, const std::string& who, const std::string& text);
  void read(const std::shared_ptr<platform::Process>& proc);
  // The window of the running script when it has named one, else 0 (a raise is then kept for when it does).
  uint64_t windowLocked(bool raise);
  void windowNamed(const std::shared_ptr<platform::Process>& proc, const std::string& handle);

  std::mutex mu_;
  std::string title_;
  std::string status_;
  std::shared_ptr<platform::Process> cmd_;
  platform::PipeWriter* in_ = nullptr;  // cmd_'s, or none once dropped
  std::deque<chatEntry> history_;
  const SendHandler onSend_;
  const EndHandler onEnd_;
  bool closed_ = false;
  bool quit_ = false;
  uint64_t window_ = 0;       // the handle cmd_'s script named, 0 until it does
  bool raisePending_ = false;  // a raise asked for before that
  uint64_t seq_ = 0;
  std::vector<reader> readers_;
};

}  // namespace zelk::ui
