// What the system holds of a connection's outgoing bytes: with the limit a
// writer facing a slow reader is held back once about 16 KiB are unsent, where
// an ordinary socket takes megabytes; and a WebSocket counts its own queue and
// the system's unsent bytes together.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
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

// Writes to a peer that reads 16 KiB every 10 ms (1.6 MB/s) for a second, as
// fast as the socket takes the bytes; returns the most the kernel held unsent
// after a write, and checks KernelUnsent against the kernel's own figure.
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
    const uint64_t n = NotSent(writer.native_handle());
    EXPECT_EQ(detail::KernelUnsent(writer), n);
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
