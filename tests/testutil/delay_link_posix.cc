#include "testutil/delay_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>

namespace zelk::testutil {

using Clock = std::chrono::steady_clock;

// One direction of one connection: a reader that takes bytes in while fewer
// than Held wait, and a writer that passes each piece on once its time has come.
struct DelayLink::Pump {
  Pump(int from, int to, std::chrono::milliseconds delay, double rate, size_t held)
      : from(from), to(to), delay(delay), rate(rate), held(held) {
    reader = std::thread([this] { read(); });
    writer = std::thread([this] { write(); });
  }
  ~Pump() {
    {
      std::lock_guard lk(mu);
      over = true;
    }
    cv.notify_all();
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
    reader.join();
    writer.join();
  }
  void read() {
    std::vector<char> buf(16 * 1024);
    for (;;) {
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return over || queued < held; });
        if (over) return;
      }
      const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      std::lock_guard lk(mu);
      if (n <= 0) {
        ended = true;
        cv.notify_all();
        return;
      }
      pieces.push_back({Clock::now() + delay, std::string(buf.data(), static_cast<size_t>(n))});
      queued += static_cast<size_t>(n);
      cv.notify_all();
    }
  }
  void write() {
    Clock::time_point free = Clock::now();  // when the paced link takes the next byte
    for (;;) {
      Piece p;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return over || ended || !pieces.empty(); });
        if (over || pieces.empty()) break;
        p = std::move(pieces.front());
        pieces.pop_front();
      }
      std::this_thread::sleep_until(p.due);
      if (rate > 0) {
        free = std::max(free, Clock::now());
        std::this_thread::sleep_until(free);
        free += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.data.size() / rate));
      }
      for (size_t off = 0; off < p.data.size();) {
        const ssize_t n = ::send(to, p.data.data() + off, p.data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
      {
        std::lock_guard lk(mu);
        queued -= p.data.size();
      }
      cv.notify_all();
    }
    ::shutdown(to, SHUT_WR);
  }

  struct Piece {
    Clock::time_point due;
    std::string data;
  };
  const int from, to;
  const std::chrono::milliseconds delay;
  const double rate;
  const size_t held;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Piece> pieces;
  size_t queued = 0;
  bool ended = false, over = false;
  std::thread reader, writer;
};

DelayLink::DelayLink(uint16_t target, DelayLinkOptions opts) : target_(target), opts_(std::move(opts)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A small receive buffer (inherited by each accepted socket): the client
  // feels the link's pace instead of filling the kernel's buffers here.
  int rcv = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, opts_.Listen.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return;
  }
  listener_ = fd;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayLink::~DelayLink() {
  over_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::shared_ptr<Pump>> pumps;
  {
    std::lock_guard lk(mu_);
    pumps.swap(pumps_);
  }
  std::vector<int> fds;
  for (auto& p : pumps) fds.push_back(p->from);
  pumps.clear();  // joins each pump
  for (int fd : fds) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

void DelayLink::acceptLoop() {
  while (!over_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in t{};
    t.sin_family = AF_INET;
    t.sin_port = htons(target_);
    t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lk(mu_);
    // Each socket is closed by the destructor, after both pumps that use it have ended.
    pumps_.push_back(std::make_shared<Pump>(client, server, opts_.Delay, opts_.UpRate, opts_.Held));
    pumps_.push_back(std::make_shared<Pump>(server, client, opts_.Delay, 0.0, opts_.Held));
  }
}

}  // namespace zelk::testutil
