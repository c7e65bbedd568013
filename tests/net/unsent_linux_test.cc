// What the system holds of a connection's outgoing bytes: with the limit a
// writer facing a slow reader is held back once about 16 KiB are unsent, where
// an ordinary socket takes megabytes; the bytes that wait in a shaper's queue
// on the way count too; and a WebSocket counts its own queue and the system's
// waiting bytes together.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/conn.h"
#include "net/websocket.h"
#include "testutil/certs.h"
#include "testutil/env.h"
#include "testutil/tls_server.h"

namespace zelk::net {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The unsent bytes as the kernel reports them, asked here without our code.
uint64_t NotSent(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQNSD, &n) == 0 ? static_cast<uint64_t>(n) : 0;
}

// Every byte the kernel holds for the socket, sent or not.
uint64_t Held(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? static_cast<uint64_t>(n) : 0;
}

// Writes to a peer that reads 16 KiB every 10 ms (1.6 MB/s) for a second, as
// fast as the socket takes the bytes; returns the most the kernel held unsent
// after a write, and checks KernelBacklog against the kernel's own figures.
uint64_t MostUnsentWithASlowReader(bool limited) {
  asio::io_context ioc;
  tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket writer(ioc), reader(ioc);
  writer.connect(acc.local_endpoint());
  acc.accept(reader);
  if (limited) detail::LimitUnsent(writer);
  writer.non_blocking(true);
  std::atomic<bool> over{false};
  std::thread slow([&] {
    std::vector<char> buf(16 * 1024);
    while (!over) {
      boost::system::error_code ec;
      reader.read_some(asio::buffer(buf), ec);
      if (ec) return;
      std::this_thread::sleep_for(10ms);
    }
  });
  const std::vector<char> chunk(64 * 1024, 'x');
  uint64_t most = 0;
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{writer.native_handle(), POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    boost::system::error_code ec;
    writer.write_some(asio::buffer(chunk), ec);
    if (ec && ec != asio::error::would_block) break;
    // What waits: at least the unsent bytes, at most all the kernel holds.
    const uint64_t n = NotSent(writer.native_handle());
    const uint64_t backlog = detail::KernelBacklog(writer);
    EXPECT_GE(backlog, n);
    EXPECT_LE(backlog, Held(writer.native_handle()));
    most = std::max(most, n);
  }
  over = true;
  writer.close();
  slow.join();
  return most;
}

TEST(KernelUnsent, StaysNearTheLimitWithASlowReader) {
  const uint64_t limited = MostUnsentWithASlowReader(true);
  const uint64_t plain = MostUnsentWithASlowReader(false);
  // A write may overshoot by what it hands over in one go (at most 64 KiB here).
  EXPECT_GT(limited, 0u);
  EXPECT_LE(limited, static_cast<uint64_t>(detail::kKernelUnsent) + 64 * 1024);
  EXPECT_GT(plain, 4 * limited) << "without the limit the kernel should take far more";
}

// The bytes waiting in the root qdisc of dev, as tc reports them.
uint64_t QdiscBacklog(const std::string& dev) {
  FILE* p = ::popen(("tc -s qdisc show dev " + dev + " 2>/dev/null").c_str(), "r");
  if (!p) return 0;
  char line[512];
  uint64_t n = 0;
  while (std::fgets(line, sizeof line, p)) {
    unsigned long long b = 0;
    char unit = 0;
    if (std::sscanf(line, " backlog %llu%c", &b, &unit) >= 1) n = b * (unit == 'K' ? 1024 : unit == 'M' ? 1 << 20 : 1);
  }
  ::pclose(p);
  return n;
}

struct Shaped {
  uint64_t mostQueued = 0;  // in the shaper, as tc saw it
  double rate = 0;          // bytes a second that reached the reader, after the first half second
};

// A writer that keeps what the system counts as waiting under 32 KiB (as the
// screen stream does with its budget) sends for 1.5 s over loopback shaped to
// 1 MB/s (packets of an ordinary link's size) with room for 400 ms of queue; counting only the unsent bytes, or the
// bytes the system holds beyond the shaper's queue.
Shaped WriteThroughAShaper(bool backlog) {
  Shaped out;
  asio::io_context ioc;
  tcp::acceptor acc(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket writer(ioc), reader(ioc);
  writer.connect(acc.local_endpoint());
  acc.accept(reader);
  detail::LimitUnsent(writer);
  writer.non_blocking(true);
  std::atomic<bool> over{false};
  std::atomic<uint64_t> got{0};
  std::atomic<uint64_t> gotAtHalf{0};
  std::thread fast([&] {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      boost::system::error_code ec;
      got += reader.read_some(asio::buffer(buf), ec);
      if (ec) return;
    }
  });
  std::thread watch([&] {
    while (!over) {
      out.mostQueued = std::max(out.mostQueued, QdiscBacklog("lo"));
      std::this_thread::sleep_for(20ms);
    }
  });
  const std::vector<char> chunk(4096, 'x');
  const auto start = std::chrono::steady_clock::now();
  bool half = false;
  while (std::chrono::steady_clock::now() < start + 1500ms) {
    if (!half && std::chrono::steady_clock::now() >= start + 500ms) half = true, gotAtHalf = got.load();
    const uint64_t waiting = backlog ? detail::KernelBacklog(writer) : NotSent(writer.native_handle());
    if (waiting > 32 * 1024) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    boost::system::error_code ec;
    writer.write_some(asio::buffer(chunk), ec);
    if (ec && ec != asio::error::would_block) {
      ADD_FAILURE() << ec.message();
      break;
    }
  }
  out.rate = static_cast<double>(got - gotAtHalf) / 1.0;
  over = true;
  watch.join();
  ::shutdown(reader.native_handle(), SHUT_RDWR);  // the reader stops without waiting for the shaper to drain
  fast.join();
  return out;
}

// On a thread of its own in a network namespace of its own, with lo shaped.
TEST(KernelBacklog, CountsTheBytesWaitingInAShapersQueue) {
  std::string why;
  Shaped unsent, backlog;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) return void(why = "unshare failed (run as root)");
    if (std::system("ip link set lo up mtu 1500 && tc qdisc add dev lo root tbf rate 8mbit burst 16kb latency 400ms") != 0)
      return void(why = "tc failed (is iproute2 installed?)");
    unsent = WriteThroughAShaper(false);
    backlog = WriteThroughAShaper(true);
  });
  t.join();
  if (!why.empty()) GTEST_SKIP() << why;
  // Unsent bytes alone leave the shaper's queue to fill; the backlog keeps it
  // near the writer's limit, and the link as busy as before.
  SCOPED_TRACE("in the shaper at most: " + std::to_string(unsent.mostQueued) + " and " +
               std::to_string(backlog.mostQueued) + " bytes; " + std::to_string(unsent.rate) + " and " +
               std::to_string(backlog.rate) + " bytes a second");
  EXPECT_GT(unsent.mostQueued, 120u * 1024);
  EXPECT_LE(backlog.mostQueued, 64u * 1024);
  EXPECT_GT(backlog.rate, 0.75 * 1e6);
  EXPECT_GT(unsent.rate, 0.75 * 1e6);
}

TEST(KernelUnsent, WebSocketCountsItsQueueAndTheKernels) {
  testutil::ScopedEnv env;
  env.ClearProxies();
  auto id = testutil::NewServerIdentity();
  std::atomic<bool> release{false};
  std::atomic<size_t> got{0};
  testutil::TLSServer server({id.cert.PEM(), id.key.PEM(), 0, false},
                             testutil::ServeWebSocket([&](testutil::WSStream& ws) {
                               while (!release) std::this_thread::sleep_for(5ms);
                               boost::beast::flat_buffer buf;
                               for (;;) {
                                 ws.read(buf);
                                 got += buf.size();
                                 buf.consume(buf.size());
                               }
                             }));
  URL u = *ParseURL(server.URL("/agent/v1/ws"));
  u.Scheme = "wss";
  auto ws = DialWebSocket(base::Background(), u, *TLSConfig({id.key.Pin()}));
  ASSERT_TRUE(ws.ok()) << ws.err().Text();
  EXPECT_EQ((*ws)->Unsent(), 0u);
  // Four messages of 256 KiB to a peer that does not read yet: what has not
  // reached the peer's buffers is counted: no more than was handed over, but
  // for the TLS records around what the kernel holds.
  for (int k = 0; k < 4; k++) ASSERT_FALSE((*ws)->QueueBinary(base::Background(), 30s, std::string(256 * 1024, 'a')));
  std::this_thread::sleep_for(300ms);
  const uint64_t held = (*ws)->Unsent();
  EXPECT_GT(held, 256u * 1024);
  EXPECT_LE(held, 4u * 256 * 1024 + detail::kKernelUnsent + 64 * 1024);
  release = true;
  ASSERT_FALSE((*ws)->Flush(base::Background()));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((*ws)->Unsent() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ((*ws)->Unsent(), 0u);
  (*ws)->CloseNow();
  server.Stop();
}

}  // namespace
}  // namespace zelk::net
