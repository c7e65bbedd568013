// The screen viewer in headless Chromium, as a child process: node runs
// tests/screen/browser/driver.mjs, which speaks JSON lines on its standard
// input and output. Signals the viewer sends come out through OnSignal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

#ifndef ZELK_SOURCE_DIR
#error "ZELK_SOURCE_DIR must name the source tree"
#endif

namespace zelk::client::testing {

// One line from the driver.
struct DriverMsg {
  std::string Ev;  // "ready", "done", "signal", "input", "stop", "log"
  int64_t ID = 0;
  std::string Type;
  base::json::RawJSON Payload;
  base::json::RawJSON Value;
  base::json::RawJSON Event;
  std::string Error;
  std::string Text;
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = DriverMsg;
    return std::tuple{json::Omit("ev", &R::Ev),       json::Omit("id", &R::ID),       json::Omit("type", &R::Type),
                      json::Omit("payload", &R::Payload), json::Omit("value", &R::Value), json::Omit("event", &R::Event),
                      json::Omit("error", &R::Error), json::Omit("text", &R::Text)};
  }
};

class BrowserDriver {
 public:
  static std::string Script() { return std::string(ZELK_SOURCE_DIR) + "/tests/screen/browser/driver.mjs"; }
  // Why the browser tests cannot run here, or "" when they can.
  static std::string Missing() {
    if (::access("/usr/bin/chromium", X_OK) != 0 && !std::getenv("ZELK_CHROMIUM")) return "chromium is not installed";
    if (::access((std::string(ZELK_SOURCE_DIR) + "/tests/node_modules/playwright-core").c_str(), F_OK) != 0)
      return "playwright-core is not installed (npm ci in tests/)";
    if (std::system("command -v node >/dev/null") != 0) return "node is not installed";
    return "";
  }

  // on_msg: every line that is not the answer to a command (signals, input, logs).
  explicit BrowserDriver(std::function<void(const DriverMsg&)> on_msg) : onMsg_(std::move(on_msg)) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execlp("node", "node", Script().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::thread([this] { readLoop(); });
  }
  ~BrowserDriver() {
    if (to_ >= 0) {
      (void)write(to_, "{\"op\":\"quit\"}\n", 14);
      close(to_);
    }
    if (pid_ > 0) {
      // Chromium closes within a few seconds; then the driver exits.
      for (int i = 0; i < 100; i++) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (from_ >= 0) close(from_);
  }
  BrowserDriver(const BrowserDriver&) = delete;
  BrowserDriver& operator=(const BrowserDriver&) = delete;

  // Sends a command (a JSON object without "id") and waits for its result: the value, or the error.
  base::Result<base::json::RawJSON> Call(const std::string& command,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    int64_t id;
    {
      std::lock_guard lk(mu_);
      id = ++nextID_;
    }
    std::string line = command;
    line.insert(line.size() - 1, ",\"id\":" + std::to_string(id));
    if (!Post(line)) return base::NewError("driver is gone");
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return done_.count(id) > 0 || over_; }))
      return base::NewError("driver did not answer " + command.substr(0, 80));
    if (!done_.count(id)) return base::NewError("driver ended");
    DriverMsg m = std::move(done_[id]);
    done_.erase(id);  // a long run asks many times; answers taken are not kept
    if (!m.Error.empty()) return base::NewError(m.Error);
    return m.Value;
  }
  // Sends a command without waiting.
  bool Post(const std::string& command) {
    std::lock_guard lk(writeMu_);
    std::string line = command + "\n";
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = write(to_, line.data() + off, line.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // The value of a JavaScript expression in the page (awaited when it is a promise).
  base::Result<base::json::RawJSON> Eval(const std::string& js) {
    base::JsonWriter w;
    w.String(js);
    return Call("{\"op\":\"eval\",\"js\":" + w.Take() + "}");
  }
  bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return ready_ || over_; }) && ready_;
  }
  std::vector<std::string> Logs() {
    std::lock_guard lk(mu_);
    return logs_;
  }

 private:
  void readLoop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        DriverMsg m;
        if (base::json::Decode(line, m)) continue;
        if (m.Ev == "done" || m.Ev == "ready" || m.Ev == "log") {
          std::lock_guard lk(mu_);
          if (m.Ev == "done") done_[m.ID] = m;
          if (m.Ev == "ready") ready_ = true;
          if (m.Ev == "log") logs_.push_back(m.Text);
          cv_.notify_all();
          continue;
        }
        onMsg_(m);
      }
    }
    std::lock_guard lk(mu_);
    over_ = true;
    cv_.notify_all();
  }

  std::function<void(const DriverMsg&)> onMsg_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::thread reader_;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t nextID_ = 0;
  std::map<int64_t, DriverMsg> done_;
  std::vector<std::string> logs_;
  bool ready_ = false;
  bool over_ = false;
};

}  // namespace zelk::client::testing
