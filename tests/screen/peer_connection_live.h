// A peer connection of the agent's wired to an aiortc viewer for the live tests: handlers that
// record what happens, the offer/answer and the candidates both ways, and waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen/peer_connection.h"
#include "screen/peer_connection_aiortc.h"

namespace zelk::testing {

using namespace std::chrono_literals;

class LiveConnection {
 public:
  ~LiveConnection() { Stop(); }

  // What the handlers saw.
  struct Seen {
    std::vector<std::string> states;
    std::vector<screen::CandidateInit> candidates;
    std::vector<std::string> input;  // messages on "input", in order
    bool screenOpen = false;
    bool inputOpen = false;
    int afterClose = 0;  // handlers that ran after Close had returned
  };

  // Creates the connection and its two channels. Candidates go to peer (when given) as they come.
  base::Error Create(const screen::PeerConfig& cfg, AiortcPeer* peer) {
    peer_ = peer;
    screen::PeerHandlers h;
    h.OnICECandidate = [this](const screen::CandidateInit& c) {
      note();
      {
        std::lock_guard lk(mu_);
        seen_.candidates.push_back(c);
      }
      if (peer_) peer_->Candidate(screen::CandidateJSON(c));
      cv_.notify_all();
    };
    h.OnStateChange = [this](const std::string& s) {
      note();
      std::lock_guard lk(mu_);
      seen_.states.push_back(s);
      cv_.notify_all();
    };
    auto pc = screen::NewPeerConnection(cfg, std::move(h));
    if (!pc.ok()) return pc.err();
    pc_ = *pc;
    screen::ChannelHandlers sh;
    sh.OnOpen = [this] {
      note();
      std::lock_guard lk(mu_);
      seen_.screenOpen = true;
      openedAt_ = std::chrono::steady_clock::now();
      cv_.notify_all();
    };
    auto s = pc_->CreateDataChannel("screen", std::move(sh));
    if (!s.ok()) return s.err();
    screen_ = *s;
    screen::ChannelHandlers ih;
    ih.OnOpen = [this] {
      note();
      std::lock_guard lk(mu_);
      seen_.inputOpen = true;
      cv_.notify_all();
    };
    ih.OnMessage = [this](std::string_view b) {
      note();
      std::lock_guard lk(mu_);
      seen_.input.emplace_back(b);
      cv_.notify_all();
    };
    auto i = pc_->CreateDataChannel("input", std::move(ih));
    if (!i.ok()) return i.err();
    input_ = *i;
    return {};
  }

  // Offer, local description, the offer to the peer; then the answer and the peer's candidates
  // are applied as they come.
  base::Error Offer() {
    offeredAt_ = std::chrono::steady_clock::now();
    auto offer = pc_->CreateOffer();
    if (!offer.ok()) return offer.err();
    offer_ = *offer;
    if (base::Error err = pc_->SetLocalDescription(offer_)) return err;
    if (peer_) {
      peer_->Offer(offer_);
      pump_ = std::thread([this] { pump(); });
    }
    return {};
  }

  // Waits until pred holds for what the handlers saw.
  bool WaitFor(const std::function<bool(const Seen&)>& pred, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pred(seen_); });
  }
  Seen Snapshot() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Offer to the "screen" channel's open.
  std::chrono::milliseconds ConnectTime() {
    std::lock_guard lk(mu_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(openedAt_ - offeredAt_);
  }
  base::Error AnswerError() {
    std::lock_guard lk(mu_);
    return answerErr_;
  }

  void Close() {
    pc_->Close();
    closed_ = true;
  }
  void Stop() {
    stop_ = true;
    if (pump_.joinable()) pump_.join();
    if (pc_) Close();
  }

  screen::PeerConnection& pc() { return *pc_; }
  std::shared_ptr<screen::PeerConnection> pcShared() { return pc_; }
  screen::DataChannel& screen() { return *screen_; }
  screen::DataChannel& input() { return *input_; }
  const std::string& offer() const { return offer_; }

 private:
  void note() {
    if (closed_) {
      std::lock_guard lk(mu_);
      seen_.afterClose++;
    }
  }

  void pump() {
    std::optional<AiortcPeer::Msg> answer;
    while (!stop_ && !(answer = peer_->Wait("answer", 100ms))) {
    }
    if (!answer) return;
    base::Error err = pc_->SetRemoteDescription(answer->at("sdp"));
    {
      std::lock_guard lk(mu_);
      answerErr_ = err;
    }
    while (!stop_) {
      auto c = peer_->Wait("candidate", 100ms);
      if (!c) continue;
      auto init = screen::ParseCandidateInit(c->at("candidate"));
      if (init.ok()) (void)pc_->AddICECandidate(*init);
    }
  }

  AiortcPeer* peer_ = nullptr;
  std::shared_ptr<screen::PeerConnection> pc_;
  std::shared_ptr<screen::DataChannel> screen_, input_;
  std::string offer_;
  std::thread pump_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  Seen seen_;
  base::Error answerErr_;
  std::chrono::steady_clock::time_point offeredAt_, openedAt_;
};

}  // namespace zelk::testing
