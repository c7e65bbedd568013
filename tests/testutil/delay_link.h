// A TCP relay between a client and a server on this machine that holds every
// byte for a set time in each direction and, when a rate is given, lets the
// client's bytes through at that rate: an uplink's delay and pace, which the
// kernel here cannot add by itself (it has no netem). Each connection to
// Port() is relayed to target on 127.0.0.1 of the namespace the relay was
// made in. POSIX only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testutil {

struct DelayLinkOptions {
  std::string Listen = "127.0.0.1";        // the address clients connect to
  std::chrono::milliseconds Delay{0};      // each way
  double UpRate = 0;                       // the client's bytes a second; 0: as they come
  size_t Held = 256 * 1024;                // bytes held in each direction at most
};

class DelayLink {
 public:
  DelayLink(uint16_t target, DelayLinkOptions opts);
  ~DelayLink();
  DelayLink(const DelayLink&) = delete;
  DelayLink& operator=(const DelayLink&) = delete;

  uint16_t Port() const { return port_; }
  bool ok() const { return listener_ >= 0; }

  struct Pump;

 private:
  void acceptLoop();

  const uint16_t target_;
  const DelayLinkOptions opts_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> over_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Pump>> pumps_;
  std::thread acceptor_;
};

}  // namespace zelk::testutil
