#include "ui/chat_window.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "ui/texts.h"
#include "ui/window_front.h"
#include "ui/window_script.h"

namespace zelk::ui {

namespace {

struct windowLineRecord {
  std::string T;
  std::string Body;
  std::string Handle;
  static constexpr auto Fields() {
    using R = windowLineRecord;
    return std::tuple{base::json::Field("t", &R::T), base::json::Field("body", &R::Body),
                      base::json::Field("handle", &R::Handle)};
  }
};

std::string entryJSON(std::string_view t, const chatEntry& e) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("t");
  w.String(t);
  w.Key("who");
  w.String(scriptText(e.who));
  w.Key("body");
  w.String(scriptText(e.body));
  w.Key("ts");
  w.String(e.ts);
  w.EndObject();
  return w.Take();
}

std::string simpleJSON(std::string_view t, std::string_view key = {}, std::string_view value = {}) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("t");
  w.String(t);
  if (!key.empty()) {
    w.Key(key);
    w.String(scriptText(value));
  }
  w.EndObject();
  return w.Take();
}

std::string clockNow() {
  base::LocalTime t = base::ToLocal(base::Now());
  char ts[8];
  std::snprintf(ts, sizeof ts, "%02d:%02d", t.hour % 100, t.minute % 100);
  return ts;
}

}  // namespace

std::optional<windowLine> parseWindowLine(std::string_view line) {
  size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos || line[b] != '{') return std::nullopt;
  windowLineRecord rec;
  if (!base::json::Decode(line, rec).ok()) return std::nullopt;
  return windowLine{std::move(rec.T), std::move(rec.Body), std::move(rec.Handle)};
}

void lineSplitter::Feed(std::string_view data) {
  if (tooLong_) return;
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  buf_.append(data);
}

bool lineSplitter::Next(std::string* line) {
  if (tooLong_) return false;
  size_t nl = buf_.find('\n', start_);
  size_t end = nl == std::string::npos ? buf_.size() : nl;
  if (end > start_ && buf_[end - 1] == '\r' && nl != std::string::npos) end--;
  if (end - start_ > max_) {
    tooLong_ = true;
    buf_.clear();
    start_ = 0;
    return false;
  }
  if (nl == std::string::npos) {
    // Keep only the unfinished line.
    buf_.erase(0, start_);
    start_ = 0;
    return false;
  }
  line->assign(buf_, start_, end - start_);
  start_ = nl + 1;
  return true;
}

std::unique_ptr<chatUI> newChatUI(const std::string& title, SendHandler on_send, EndHandler on_end) {
  return std::make_unique<chatWin>(title, std::move(on_send), std::move(on_end));
}

chatWin::chatWin(std::string title, SendHandler on_send, EndHandler on_end)
    : title_(std::move(title)), onSend_(std::move(on_send)), onEnd_(std::move(on_end)) {}

chatWin::~chatWin() {
  std::vector<reader> readers;
  {
    std::lock_guard lk(mu_);
    quit_ = closed_ = true;
    closeLocked();
    // Windows that do not end on their own are ended here, so their readers return.
    for (auto& r : readers_) {
      (void)r.proc->Kill();
      r.proc->Stdout()->Interrupt();
    }
    readers = std::move(readers_);
  }
  for (auto& r : readers) r.thread.join();
}

// ---- Window process ----

bool chatWin::ensureLocked(uint64_t skip_seq) {
  if (closed_) return false;
  // A window without a writer is one that went away; start a new one.
  if (cmd_ && in_) return true;
  std::erase_if(readers_, [](reader& r) { return r.done->load(); });  // finished: join returns at once

  auto started = startWindowScript(scripts::kChat, {{"ZELK_TITLE", title_}, {"ZELK_STATUS", status_}},
                                   platform::Stdio::kPipe, platform::Stdio::kPipe, platform::Stdio::kNull);
  if (!started.ok()) {
    base::DefaultLogger().Error("chat window failed to start", {{"err", started.err()}});
    return false;
  }
  cmd_ = std::shared_ptr<platform::Process>(std::move(*started));
  in_ = cmd_->Stdin();
  window_ = 0;
  raisePending_ = false;
  for (const chatEntry& e : history_) {
    if (e.seq == skip_seq) continue;
    writeLocked(entryJSON(e.kind == "msg" ? "hist" : e.kind, e));
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  readers_.push_back({cmd_, done, std::jthread([this, proc = cmd_, done] {
                        read(proc);
                        done->store(true);
                      })});
  return true;
}

void chatWin::writeLocked(const std::string& json) {
  if (!in_) return;
  if (in_->Write(json + "\n")) in_ = nullptr;  // nothing is retried; the next start gets a new writer
}

void chatWin::closeLocked() {
  writeLocked(simpleJSON("close"));
  if (in_) in_->Close();
  in_ = nullptr;
}

void chatWin::read(const std::shared_ptr<platform::Process>& proc) {
  lineSplitter lines(kMaxWindowLine);
  char buf[16384];
  std::string line;
  for (;;) {
    auto n = proc->Stdout()->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    lines.Feed(std::string_view(buf, *n));
    while (lines.Next(&line)) {
      auto msg = parseWindowLine(line);
      if (!msg) continue;
      if (msg->t == "end") {
        onEnd_();
      } else if (msg->t == "window") {
        windowNamed(proc, msg->handle);
      } else if (msg->t == "send" && !msg->body.empty()) {
        record("mine", "You", msg->body);
        if (base::Error err = onSend_(msg->body)) System(kMessageNotSent + err.Text());
      }
    }
    if (lines.TooLong()) {
      // A window that talks nonsense is not waited for while it may block on its output.
      (void)proc->Kill();
      break;
    }
  }
  (void)proc->Wait();
  std::lock_guard lk(mu_);
  if (cmd_ == proc) {
    cmd_.reset();
    in_ = nullptr;
  }
}

void chatWin::windowNamed(const std::shared_ptr<platform::Process>& proc, const std::string& handle) {
  uint64_t h = 0;
  auto [end, ec] = std::from_chars(handle.data(), handle.data() + handle.size(), h);
  if (ec != std::errc() || end != handle.data() + handle.size() || h == 0) return;
  bool raise;
  {
    std::lock_guard lk(mu_);
    if (cmd_ != proc) return;
    window_ = h;
    raise = std::exchange(raisePending_, false);
  }
  if (raise) (void)raiseQuietly(h, proc->Pid());
}

uint64_t chatWin::windowLocked(bool raise) {
  if (!cmd_) return 0;
  if (!window_ && raise) raisePending_ = true;
  return window_;
}

// ---- History ----

chatEntry chatWin::recordLocked(const std::string& kind, const std::string& who, const std::string& text) {
  history_.push_back({kind, who, text, clockNow(), ++seq_});
  while (history_.size() > kMaxHistory) history_.pop_front();
  return history_.back();
}

chatEntry chatWin::record(const std::string& kind, const std::string& who, const std::string& text) {
  std::lock_guard lk(mu_);
  return recordLocked(kind, who, text);
}

std::vector<chatEntry> chatWin::History() {
  std::lock_guard lk(mu_);
  return {history_.begin(), history_.end()};
}

// ---- Operations ----

void chatWin::Show() {
  std::lock_guard lk(mu_);
  if (!ensureLocked(0)) return;
  // The user's click on "Chat with technician..." lets the window come to the front.
  allowForeground(cmd_->Pid());
  writeLocked(simpleJSON("show"));
}

void chatWin::Raise() {
  uint64_t window = 0;
  uint32_t pid = 0;
  {
    std::lock_guard lk(mu_);
    if (!ensureLocked(0)) return;
    writeLocked(simpleJSON("raise"));
    window = windowLocked(true);
    pid = cmd_->Pid();
  }
  if (window) (void)raiseQuietly(window, pid);
}

void chatWin::Incoming(const std::string& who, const std::string& text) {
  uint64_t window = 0;
  uint32_t pid = 0;
  {
    std::lock_guard lk(mu_);
    chatEntry e = recordLocked("msg", who, text);
    if (!ensureLocked(e.seq)) return;
    writeLocked(entryJSON("msg", e));
    window = windowLocked(true);
    pid = cmd_->Pid();
  }
  if (window) (void)raiseQuietly(window, pid);
}

void chatWin::System(const std::string& text) {
  std::lock_guard lk(mu_);
  chatEntry e = recordLocked("sys", "Notice", text);
  writeLocked(entryJSON("sys", e));
}

void chatWin::Status(const std::string& text) {
  std::lock_guard lk(mu_);
  status_ = text;
  writeLocked(simpleJSON("status", "text", text));
}

void chatWin::SetTitle(const std::string& title) {
  std::lock_guard lk(mu_);
  title_ = title;
}

void chatWin::Close() {
  std::lock_guard lk(mu_);
  closeLocked();
  closed_ = true;
}

void chatWin::Reopen() {
  std::lock_guard lk(mu_);
  if (!quit_) closed_ = false;
}

void chatWin::Quit() {
  std::lock_guard lk(mu_);
  closeLocked();
  quit_ = closed_ = true;
}

}  // namespace zelk::ui
