// Recording stand-ins for what a session client talks to: the user interface and the
// remote-operation handlers. Each waits-for helper blocks only up to its timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "client/handlers.h"
#include "client/ui.h"
#include "proto/messages.h"
#include "testutil/recorder.h"
#include "testutil/watchdog.h"

namespace zelk::client::testing {

using namespace std::chrono_literals;

using testutil::Recorder;

struct StateChange {
  std::string state, detail;
};

class FakeUI : public client::UI, public Recorder {
 public:
  enum class Answer { kAllow, kRefuse, kNever };
  Answer consent = Answer::kAllow;

  std::vector<StateChange> states;
  std::vector<proto::Chat> chats;
  std::vector<proto::SessionRequest> questions;
  int questionsOpen = 0;
  std::vector<proto::Summary> summaries;
  std::vector<proto::AIStatus> ai;
  std::vector<std::string> chatNotices;  // System lines

  void AIStatus(const proto::AIStatus& s) override {
    Update([&] { ai.push_back(s); });
  }
  void Chat(const proto::Chat& m) override {
    Update([&] { chats.push_back(m); });
  }
  bool Consent(const base::Context& ctx, const proto::SessionRequest& r) override {
    Update([&] {
      questions.push_back(r);
      questionsOpen++;
    });
    Answer a = With([&] { return consent; });
    if (a == Answer::kNever) ctx.Wait();
    Update([&] { questionsOpen--; });
    return a == Answer::kAllow && !ctx.Done();
  }
  void ScreenStatus(const proto::ScreenStatus&) override {}
  // Runs before a state is recorded, outside the lock (a test may hold a state up here).
  std::function<void(const std::string& state)> beforeState;
  void State(const std::string& state, const std::string& detail) override {
    testutil::Step("ui state " + state + " " + detail);
    if (beforeState) beforeState(state);
    Update([&] { states.push_back({state, detail}); });
  }
  void Summary(const proto::Summary& s) override {
    Update([&] { summaries.push_back(s); });
  }
  void System(const std::string& text) override {
    testutil::Step("ui notice " + text);
    Update([&] { chatNotices.push_back(text); });
  }
  bool WaitNotice(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor(
        [&] {
          for (const auto& n : chatNotices)
            if (n == text) return true;
          return false;
        },
        timeout);
  }

  bool WaitState(const std::string& state, const std::string& detail, std::chrono::milliseconds timeout = 10s) {
    return WaitFor(
        [&] {
          for (const auto& s : states)
            if (s.state == state && s.detail == detail) return true;
          return false;
        },
        timeout);
  }
  bool SawState(const std::string& state) {
    return With([&] { return hasState(state); });
  }
  bool WaitSawState(const std::string& state, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return hasState(state); }, timeout);
  }

 private:
  bool hasState(const std::string& state) {
    for (const auto& s : states)
      if (s.state == state) return true;
    return false;
  }
};

class RecordingHandlers : public client::Handlers, public Recorder {
 public:
  std::vector<std::string> calls;  // "exec:<stream>", "file_list:<id>", "screen_stop:<reason>", ...

  void Binary(Client&, const base::Context&, std::string_view data) override { Add("binary:" + std::string(data)); }
  void Exec(Client&, const base::Context&, const base::Context&, const proto::Exec& r) override {
    Add("exec:" + r.StreamID);
  }
  void Sysinfo(Client&, const base::Context&, uint64_t id) override { Add("sysinfo:" + std::to_string(id)); }
  void FileList(Client&, const base::Context&, uint64_t id, const proto::FileList& r) override {
    Add("file_list:" + std::to_string(id) + ":" + r.Path);
  }
  void FileGet(Client&, const base::Context&, const base::Context&, const proto::FileGet& r) override {
    Add("file_get:" + r.Path);
  }
  void FilePut(Client&, const base::Context&, const proto::FilePut& r) override { Add("file_put:" + r.Path); }
  void FileCancel(Client&, const base::Context&, const proto::FileCancel& r) override {
    Add("file_cancel:" + std::to_string(r.TransferID));
  }
  void ScreenStart(Client&, const base::Context&, const proto::ScreenStart& r) override {
    Add("screen_start:" + r.ViewerID);
  }
  void ScreenStop(Client&, const std::string& reason) override { Add("screen_stop:" + reason); }
  void ScreenMode(Client&, const std::string& mode) override { Add("screen_mode:" + mode); }
  void ScreenInput(Client&, const std::string& viewer, const base::json::RawJSON& event) override {
    Add("screen_input:" + viewer + ":" + event.text());
  }
  void ScreenDisplay(Client&, const proto::ScreenDisplay& r) override { Add("screen_display:" + r.Display); }
  void Signal(Client&, std::string_view type, const proto::WebRTCSignal& s) override {
    Add(std::string(type) + ":" + s.ViewerID);
  }

  bool WaitCall(const std::string& call, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return Has(call); }, timeout);
  }
  bool Has(const std::string& call) {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }

 private:
  void Add(std::string c) {
    testutil::Step("handler " + c);
    Update([&] { calls.push_back(std::move(c)); });
  }
};

// Log records, for checking what was logged.
class CaptureSink : public base::LogSink, public Recorder {
 public:
  std::vector<std::string> lines;
  void Write(std::string_view line) override {
    testutil::Step(line);
    Update([&] { lines.emplace_back(line); });
  }
  bool Contains(const std::string& part) {
    return With([&] {
      for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }
};

}  // namespace zelk::client::testing
