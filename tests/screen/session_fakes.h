// Stand-ins shaped like the screen session's interfaces: a scripted capturer,
// a recording injector, a peer connection with data channels that the test
// drives, and the two send functions recording what went to the server.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "screen/capturer.h"
#include "screen/injector.h"
#include "screen/peer_connection.h"
#include "screen/session.h"
#include "testutil/recorder.h"

namespace zelk::screen::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Waitable = testutil::Recorder;

// A frame of w x h whose every pixel is (v, v+1, v+2, 0).
inline Frame Solid(int w, int h, uint8_t v) {
  Frame f;
  f.W = w;
  f.H = h;
  f.Pix.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.Pix.size(); i += 4) {
    f.Pix[i] = v;
    f.Pix[i + 1] = static_cast<uint8_t>(v + 1);
    f.Pix[i + 2] = static_cast<uint8_t>(v + 2);
  }
  return f;
}

// Each Capture calls script with its number (0, 1, 2, ...).
class FakeCapturer : public Capturer, public Waitable {
 public:
  struct Shared : Waitable {
    std::function<base::Result<Frame>(int n)> script;
    std::vector<Clock::time_point> captures;
    int closes = 0;
    // Notes a capture as it begins and returns its number.
    int Began() {
      const auto at = Clock::now();
      int n = 0;
      Update([&] {
        n = static_cast<int>(captures.size());
        captures.push_back(at);
      });
      return n;
    }
    void Closed() {
      Update([&] { closes++; });
    }
    size_t Count() {
      return With([&] { return captures.size(); });
    }
  };
  explicit FakeCapturer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  base::Result<Frame> Capture() override { return s_->script(s_->Began()); }
  void Close() override { s_->Closed(); }

 private:
  std::shared_ptr<Shared> s_;
};

class RecordingInjector : public Injector {
 public:
  struct Log : Waitable {
    std::vector<std::string> calls;  // "move 0.5 0.5", "button 0 1", "key KeyA 1", "wheel 0 120", "close"
    std::vector<std::string> notices;  // given out by TakeNotice, one a call
    std::vector<size_t> bursts;  // the calls of each Burst, in order
    std::string burstError;      // what each Burst returns; empty: no error
    int made = 0;
    bool held = false;  // while set, each call waits (a slow injector); "close" does not
    void Add(std::string c) {
      if (c != "close") WaitFor([&] { return !held; });
      Update([&] { calls.push_back(std::move(c)); });
    }
    void Made() {
      Update([&] { made++; });
    }
    void FailBursts(std::string err) {
      Update([&] { burstError = std::move(err); });
    }
    // A Burst that made n calls ended: what it returns.
    std::string BurstDone(size_t n) {
      std::string err;
      Update([&] {
        bursts.push_back(n);
        err = burstError;
      });
      return err;
    }
    void Hold(bool on) {
      Update([&] { held = on; });
    }
    void Notice(std::string text) {
      Update([&] { notices.push_back(std::move(text)); });
    }
    std::string TakeNotice() {
      return With([&] {
        std::string n;
        if (!notices.empty()) n = notices.front(), notices.erase(notices.begin());
        return n;
      });
    }
    // Waits for n calls, then gives them.
    std::vector<std::string> WaitCalls(size_t n) {
      WaitFor([&] { return calls.size() >= n; });
      return Calls();
    }
    std::vector<std::string> Calls() {
      return With([&] { return calls; });
    }
  };
  explicit RecordingInjector(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void Button(int b, bool down) override { log_->Add("button " + std::to_string(b) + " " + std::to_string(down)); }
  void Close() override { log_->Add("close"); }
  void Key(std::string_view name, bool down) override {
    log_->Add("key " + std::string(name) + " " + std::to_string(down));
  }
  void Move(double x, double y) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "move %.2f %.2f", x, y);
    log_->Add(buf);
  }
  void Wheel(int dx, int dy) override { log_->Add("wheel " + std::to_string(dx) + " " + std::to_string(dy)); }
  std::string TakeNotice() override { return log_->TakeNotice(); }
  base::Error Burst(const std::function<void(Injector&)>& run) override {
    size_t before = log_->Calls().size();
    run(*this);
    std::string err = log_->BurstDone(log_->Calls().size() - before);
    return err.empty() ? base::Error() : base::NewError(err);
  }

 private:
  std::shared_ptr<Log> log_;
};

class FakeChannel : public DataChannel, public Waitable {
 public:
  ChannelHandlers handlers;
  std::string label;
  std::atomic<uint64_t> buffered{0};
  std::atomic<bool> failSend{false};
  std::vector<std::string> sent;

  uint64_t BufferedAmount() override { return buffered.load(); }
  base::Error Send(std::string_view bytes) override {
    if (failSend) return base::NewError("channel closed");
    Update([&] { sent.emplace_back(bytes); });
    return base::Error();
  }
  size_t Sent() {
    return With([&] { return sent.size(); });
  }
};

class FakePeer : public PeerConnection, public Waitable {
 public:
  PeerConfig config;
  PeerHandlers handlers;
  std::vector<std::shared_ptr<FakeChannel>> channels;
  std::vector<std::string> calls;  // "offer", "local <sdp>", "remote <sdp>", "candidate <text>", "close"
  bool failChannel = false, failOffer = false, failRemote = false;

  base::Result<std::shared_ptr<DataChannel>> CreateDataChannel(const std::string& label,
                                                               ChannelHandlers h) override {
    if (failChannel) return base::NewError("no channel");
    auto ch = std::make_shared<FakeChannel>();
    ch->label = label;
    ch->handlers = std::move(h);
    Update([&] { channels.push_back(ch); });
    return std::shared_ptr<DataChannel>(ch);
  }
  base::Result<std::string> CreateOffer() override {
    if (failOffer) return base::NewError("no offer");
    Add("offer");
    return std::string("v=0 fake offer");
  }
  base::Error SetLocalDescription(const std::string& sdp) override {
    Add("local " + sdp);
    return base::Error();
  }
  base::Error SetRemoteDescription(const std::string& sdp) override {
    if (failRemote) return base::NewError("bad answer");
    Add("remote " + sdp);
    return base::Error();
  }
  base::Error AddICECandidate(const CandidateInit& c) override {
    Add("candidate " + c.Candidate);
    return base::Error();
  }
  void Close() override { Add("close"); }

  void Add(std::string c) {
    Update([&] { calls.push_back(std::move(c)); });
  }
  std::vector<std::string> Calls() {
    return With([&] { return calls; });
  }
  std::shared_ptr<FakeChannel> Channel(const std::string& label) {
    return With([&] {
      for (auto& c : channels)
        if (c->label == label) return c;
      return std::shared_ptr<FakeChannel>();
    });
  }
};

// What the session sent to the server: typed messages and binary ones, in order.
class Wire : public Waitable {
 public:
  struct Msg {
    std::string type;     // empty for a binary message
    std::string payload;  // JSON, or the bytes
  };
  std::vector<Msg> msgs;
  std::atomic<bool> failBinary{false};
  std::atomic<bool> failText{false};

  Send SendFn() {
    return [this](std::string_view type, base::json::RawJSON payload) -> base::Error {
      if (failText) return base::NewError("not connected");
      Update([&] { msgs.push_back({std::string(type), payload.text()}); });
      return base::Error();
    };
  }
  SendBinary BinaryFn() {
    return [this](std::string_view bytes) -> base::Error {
      if (failBinary) return base::NewError("not connected");
      Update([&] { msgs.push_back({"", std::string(bytes)}); });
      return base::Error();
    };
  }
  std::vector<Msg> Of(const std::string& type) {
    return With([&] {
      std::vector<Msg> out;
      for (auto& m : msgs)
        if (m.type == type) out.push_back(m);
      return out;
    });
  }
  size_t Binaries() {
    return With([&] {
      size_t n = 0;
      for (auto& m : msgs) n += m.type.empty();
      return n;
    });
  }
  bool WaitType(const std::string& type, size_t count = 1, std::chrono::milliseconds timeout = 10s) {
    return WaitFor(
        [&] {
          size_t n = 0;
          for (auto& m : msgs) n += m.type == type;
          return n >= count;
        },
        timeout);
  }
};

// The end reports a session made.
class Ends : public Waitable {
 public:
  std::vector<std::string> reasons;
  OnEnd Fn() {
    return [this](const std::string& r) { Update([&] { reasons.push_back(r); }); };
  }
  std::vector<std::string> Reasons() {
    return With([&] { return reasons; });
  }
  bool Wait(std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return !reasons.empty(); }, timeout);
  }
};

// Log records.
class LogLines : public base::LogSink, public Waitable {
 public:
  std::vector<std::string> lines;
  void Write(std::string_view line) override {
    Update([&] { lines.emplace_back(line); });
  }
  int Count(const std::string& part) {
    return With([&] {
      int n = 0;
      for (auto& l : lines) n += l.find(part) != std::string::npos;
      return n;
    });
  }
  bool WaitLine(const std::string& part, std::chrono::milliseconds timeout = 10s) {
    return WaitFor(
        [&] {
          for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
          return false;
        },
        timeout);
  }
};

// The 16-byte header of a tile frame.
struct TileHeader {
  uint8_t kind = 0, flags = 0;
  int frameW = 0, frameH = 0, x = 0, y = 0, w = 0, h = 0;
};
inline TileHeader ParseTile(std::string_view t) {
  auto u16 = [&](size_t at) {
    return static_cast<int>(static_cast<uint8_t>(t[at]) | (static_cast<uint8_t>(t[at + 1]) << 8));
  };
  TileHeader h;
  if (t.size() < 16) return h;
  h.kind = static_cast<uint8_t>(t[0]);
  h.flags = static_cast<uint8_t>(t[1]);
  h.frameW = u16(4);
  h.frameH = u16(6);
  h.x = u16(8);
  h.y = u16(10);
  h.w = u16(12);
  h.h = u16(14);
  return h;
}

}  // namespace zelk::screen::testing
