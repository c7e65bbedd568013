// A consented session client against the protocol test server, for the screen
// sharing tests: its own X server at 1920x1080 on Linux, a user interface that
// records the screen statuses, and helpers that read tile batches off the
// server's side of the socket.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/fakes.h"
#include "client/remote_ops.h"
#include "client/test_client.h"
#include "provider/server.h"
#include "screen/session_fakes.h"

#ifndef _WIN32
#include "screen/xvfb.h"
#endif

namespace zelk::client::testing {

using namespace std::chrono_literals;
using screen::testing::ParseTile;
using screen::testing::TileHeader;

// The interface with the screen statuses it was shown, in order.
class ScreenUI : public FakeUI {
 public:
  std::vector<proto::ScreenStatus> screens;
  void ScreenStatus(const proto::ScreenStatus& s) override {
    Update([&] { screens.push_back(s); });
  }
  std::vector<proto::ScreenStatus> Screens() {
    return With([&] { return screens; });
  }
  bool WaitScreens(size_t n, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return screens.size() >= n; }, timeout);
  }
};

// One batch of tile frames: the headers and the frames themselves.
struct Batch {
  std::vector<TileHeader> headers;
  std::vector<std::string> frames;
  bool complete = false;  // ended with a flagged tile
};

// Counts the capturers and injectors alive, so a test can wait for every
// session's X connections to be gone before its X server goes.
struct Live : screen::testing::Waitable {
  int n = 0;
  void Add(int d) {
    Update([&] { n += d; });
  }
  bool WaitNone(std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return n == 0; }, timeout);
  }
};

class countedCapturer : public screen::Capturer {
 public:
  countedCapturer(std::unique_ptr<screen::Capturer> c, std::shared_ptr<Live> live)
      : c_(std::move(c)), live_(std::move(live)) {
    live_->Add(1);
  }
  ~countedCapturer() override {
    c_.reset();
    live_->Add(-1);
  }
  base::Result<screen::Frame> Capture() override { return c_->Capture(); }
  void Select(const std::string& id) override { c_->Select(id); }
  screen::MonitorSet Monitors() override { return c_->Monitors(); }
  void Close() override { c_->Close(); }

 private:
  std::unique_ptr<screen::Capturer> c_;
  std::shared_ptr<Live> live_;
};

class countedInjector : public screen::Injector {
 public:
  countedInjector(std::unique_ptr<screen::Injector> i, std::shared_ptr<Live> live)
      : i_(std::move(i)), live_(std::move(live)) {
    live_->Add(1);
  }
  ~countedInjector() override {
    i_.reset();
    live_->Add(-1);
  }
  void Button(int b, bool d) override { i_->Button(b, d); }
  void Close() override { i_->Close(); }
  void Key(std::string_view n, bool d) override { i_->Key(n, d); }
  void Move(double x, double y) override { i_->Move(x, y); }
  void Select(const std::string& id) override { i_->Select(id); }
  void Wheel(int dx, int dy) override { i_->Wheel(dx, dy); }
  base::Error Burst(const std::function<void(screen::Injector&)>& run) override { return i_->Burst(run); }
  std::string TakeNotice() override { return i_->TakeNotice(); }

 private:
  std::unique_ptr<screen::Injector> i_;
  std::shared_ptr<Live> live_;
};

// f with its capturer and injector counted in live.
inline screen::Factories Counted(screen::Factories f, std::shared_ptr<Live> live) {
  auto cap = f.capturer;
  // Counted from before they are made: making one opens a connection to the X server too.
  f.capturer = [cap, live]() -> base::Result<std::unique_ptr<screen::Capturer>> {
    live->Add(1);
    auto made = cap();
    std::unique_ptr<screen::Capturer> c;
    if (made.ok()) c.reset(new countedCapturer(std::move(*made), live));
    live->Add(-1);
    if (!c) return made.err();
    return c;
  };
  auto inj = f.injector;
  f.injector = [inj, live]() -> base::Result<std::unique_ptr<screen::Injector>> {
    live->Add(1);
    auto made = inj();
    std::unique_ptr<screen::Injector> i;
    if (made.ok()) i.reset(new countedInjector(std::move(*made), live));
    live->Add(-1);
    if (!i) return made.err();
    return i;
  };
  return f;
}

class ScreenFixture : public ::testing::Test {
 protected:
  // Starts the server and a client whose screen sessions are made from f.
  void StartClient(screen::Factories f = {}, std::string server_url = "") {
    f = Counted(std::move(f), live);
    auto s = provider::Server::Start();
    ASSERT_TRUE(s.ok()) << s.err().Text();
    server = std::move(*s);
    c = NewTestClient(*server, &ui, logs, std::make_shared<RemoteOps>(std::move(f)));
    if (!server_url.empty()) c->ServerURL = server_url;
    if (!activityFile.empty()) c->ActivityFile = activityFile;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancelRun = cancel;
    runner = std::jthread([this, ctx] { (void)c->Run(ctx, "123456"); });
    Consent();
  }

  // Takes the next connection and approves its session.
  void Consent() {
    conn = server->NextConn(20s);
    ASSERT_TRUE(conn);
    proto::SessionRequest r;
    r.SessionID = conn->SID();
    r.TechName = "Tess";
    ASSERT_TRUE(conn->SendTech(proto::kTypeSessionRequest, r).ok());
    ASSERT_TRUE(conn->NextOfType(proto::kTypeSessionConsent, 10s));
  }

  void TearDown() override {
    if (cancelRun) cancelRun();
    if (runner.joinable()) runner.join();
    c.reset();
    if (server) server->Stop();
    // Sessions are closed once Run has returned; their loops let go of the X server soon after.
    EXPECT_TRUE(live->WaitNone());
  }

  proto::ScreenStart Request(std::string viewer, std::string mode = "view", std::string transport = "relay") {
    proto::ScreenStart r;
    r.ViewerID = std::move(viewer);
    r.Mode = std::move(mode);
    r.TechName = "Tess";
    r.Transport = std::move(transport);
    return r;
  }
  void StartScreen(const proto::ScreenStart& r) { ASSERT_TRUE(conn->SendTech(proto::kTypeScreenStart, r).ok()); }

  // The tile frames up to and including the next flagged one.
  Batch NextBatch(std::chrono::milliseconds timeout = 20s) {
    Batch b;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto m = conn->NextWhere([](const provider::Received& r) { return r.Binary; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
      if (!m) break;
      b.headers.push_back(ParseTile(m->Raw));
      b.frames.push_back(m->Raw);
      if (b.headers.back().flags & 1) {
        b.complete = true;
        break;
      }
    }
    return b;
  }

  // The next "screen_stop" from the agent.
  std::optional<proto::ScreenStop> NextStop(std::chrono::milliseconds timeout = 10s) {
    auto m = conn->NextOfType(proto::kTypeScreenStop, timeout);
    if (!m) return std::nullopt;
    auto p = m->Payload<proto::ScreenStop>();
    if (!p.ok()) return std::nullopt;
    return *p;
  }

  void SendInput(const std::string& viewer, const std::string& event) {
    proto::ScreenInput in;
    in.ViewerID = viewer;
    auto raw = base::json::RawJSON::Parse(event);
    ASSERT_TRUE(raw.ok()) << raw.err().Text();
    in.Event = *raw;
    ASSERT_TRUE(conn->SendTech(proto::kTypeScreenInput, in).ok());
  }

#ifndef _WIN32
  // Every test has its own X server: tests that move the pointer or change the picture
  // cannot disturb each other.
  screen::testing::Xvfb x{"1920x1080x24"};
#endif
  std::string activityFile;  // the client's activity record, when set before StartClient
  std::shared_ptr<Live> live = std::make_shared<Live>();
  ScreenUI ui;
  std::shared_ptr<CaptureSink> logs = std::make_shared<CaptureSink>();
  std::unique_ptr<provider::Server> server;
  std::shared_ptr<Client> c;
  std::shared_ptr<provider::AgentConn> conn;
  std::function<void()> cancelRun;
  std::jthread runner;
};

}  // namespace zelk::client::testing
