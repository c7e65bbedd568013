// The WebSocket client against a real Beast WebSocket server over pinned TLS.
#include "net/websocket.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "testutil/certs.h"
#include "testutil/connect_proxy.h"
#include "testutil/env.h"
#include "testutil/tls_server.h"

namespace zelk::net {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using testutil::WSStream;

void echo(WSStream& ws) {
  beast::flat_buffer buf;
  for (;;) {
    ws.read(buf);
    ws.text(ws.got_text());
    ws.write(buf.data());
    buf.consume(buf.size());
  }
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  testutil::TLSServerOptions serverOpts() { return {id_.cert.PEM(), id_.key.PEM(), 0, false}; }
  TLSClientConfig pinned() { return *TLSConfig({id_.key.Pin()}); }
  static URL wsURL(const testutil::TLSServer& s, const std::string& path = "/agent/v1/ws") {
    URL u = *ParseURL(s.URL(path));
    u.Scheme = "wss";
    return u;
  }
  std::shared_ptr<WebSocket> dial(const testutil::TLSServer& s, WebSocketOptions opts = {}) {
    auto ws = DialWebSocket(base::Background(), wsURL(s), pinned(), opts);
    EXPECT_TRUE(ws.ok()) << ws.err().Text();
    return ws.ok() ? *ws : nullptr;
  }

  testutil::ScopedEnv env_;
  testutil::Identity id_ = testutil::NewServerIdentity();
};

TEST_F(WebSocketTest, EchoesTextAndBinary) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(echo));
  auto ws = dial(server, {.ReadLimit = 4 << 20});
  ASSERT_TRUE(ws);
  auto ctx = base::Background();
  ASSERT_FALSE(ws->WriteText(ctx, R"({"type":"hello"})"));
  auto m = ws->Read(ctx);
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_FALSE(m->Binary);
  EXPECT_EQ(m->Data, R"({"type":"hello"})");

  std::string bin("\x00\x01\xff\x54zz", 6);
  bin += std::string(200000, '\x7f');
  ASSERT_FALSE(ws->WriteBinary(ctx, bin));
  m = ws->Read(ctx);
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_TRUE(m->Binary);
  EXPECT_EQ(m->Data, bin);

  ASSERT_FALSE(ws->WriteText(ctx, ""));
  m = ws->Read(ctx);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Data, "");
}

// Buffers are reused from one message to the next: each message must still come and
// go with exactly its own bytes, whether it is longer or shorter than the one before.
TEST_F(WebSocketTest, MessagesOfChangingSizesKeepTheirOwnBytes) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(echo));
  auto ws = dial(server, {.ReadLimit = 4 << 20});
  ASSERT_TRUE(ws);
  const size_t sizes[] = {65552, 10, 65552, 0, 300000, 1, 300000, 65536, 65552, 3};
  std::vector<std::string> sent;
  for (size_t i = 0; i < std::size(sizes); i++) sent.emplace_back(sizes[i], static_cast<char>('a' + i));
  std::thread writer([&] {
    for (const auto& m : sent) ASSERT_FALSE(ws->WriteBinary(base::Background(), m));
  });
  for (size_t i = 0; i < sent.size(); i++) {
    auto m = ws->Read(base::Background());
    ASSERT_TRUE(m.ok()) << m.err().Text();
    EXPECT_EQ(m->Data.size(), sent[i].size()) << "message " << i;
    EXPECT_TRUE(m->Data == sent[i]) << "message " << i;
  }
  writer.join();
}

TEST_F(WebSocketTest, OpeningRequestIsPlain) {
  std::mutex mu;
  testutil::HTTPRequest seen;
  testutil::TLSServer server(serverOpts(), [&](testutil::TLSStream& s) {
    beast::flat_buffer buf;
    testutil::HTTPRequest req;
    http::read(s, buf, req);
    {
      std::lock_guard lk(mu);
      seen = req;
    }
    WSStream ws(s);
    ws.accept(req);
    echo(ws);
  });
  URL u = wsURL(server, "/help/agent/v1/ws");
  u.Query = "tenant=7";
  auto ws = DialWebSocket(base::Background(), u, pinned());
  ASSERT_TRUE(ws.ok()) << ws.err().Text();
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.target(), "/help/agent/v1/ws?tenant=7");
  EXPECT_EQ(seen[http::field::host], "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(seen.count(http::field::sec_websocket_protocol), 0u);
  EXPECT_EQ(seen.count(http::field::sec_websocket_extensions), 0u);
  EXPECT_EQ(seen.count(http::field::user_agent), 0u);
}

TEST_F(WebSocketTest, RefusedUpgradeShowsItsStatus) {
  for (int status : {401, 403, 404}) {
    testutil::TLSServer server(serverOpts(), [&](testutil::TLSStream& s) {
      beast::flat_buffer buf;
      testutil::HTTPRequest req;
      http::read(s, buf, req);
      auto res = testutil::MakeResponse(status, R"({"error":{"message":"revoked"}})");
      http::write(s, res);
    });
    auto ws = DialWebSocket(base::Background(), wsURL(server), pinned());
    ASSERT_FALSE(ws.ok());
    auto* refused = base::As<UpgradeRefused>(ws.err());
    ASSERT_NE(refused, nullptr) << ws.err().Text();
    EXPECT_EQ(refused->Status, status);
    EXPECT_NE(ws.err().Text().find("websocket upgrade refused: " + std::to_string(status)), std::string::npos)
        << ws.err().Text();
  }
}

TEST_F(WebSocketTest, PinMismatchOnDial) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(echo));
  auto ws = DialWebSocket(base::Background(), wsURL(server), *TLSConfig({testutil::NewECKey().Pin()}));
  ASSERT_FALSE(ws.ok());
  EXPECT_TRUE(base::Is(ws.err(), ErrKeyNotPinned));
  EXPECT_NE(ws.err().Text().find("does not match pinned key"), std::string::npos);
  EXPECT_EQ(base::As<UpgradeRefused>(ws.err()), nullptr);
}

TEST_F(WebSocketTest, OpeningHandshakeHasATimeLimit) {
  std::atomic<bool> release{false};
  testutil::TLSServer server(serverOpts(), [&](testutil::TLSStream&) {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  auto ws = DialWebSocket(base::Background(), wsURL(server), pinned(), {.HandshakeTimeout = 200ms});
  release = true;
  ASSERT_FALSE(ws.ok());
  EXPECT_NE(ws.err().Text().find("timed out after"), std::string::npos) << ws.err().Text();
}

TEST_F(WebSocketTest, DialsThroughTheProxy) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(echo));
  testutil::ConnectProxy proxy;
  env_.Set("HTTPS_PROXY", proxy.URL());
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  ASSERT_FALSE(ws->WriteText(base::Background(), "ping"));
  auto m = ws->Read(base::Background());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Data, "ping");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].Target, "127.0.0.1:" + std::to_string(server.Port()));
}

TEST_F(WebSocketTest, IncomingMessageLimit) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([](WSStream& ws) {
                               ws.binary(true);
                               ws.write(boost::asio::buffer(std::string(1000, 'a')));
                               ws.write(boost::asio::buffer(std::string(1001, 'b')));
                               echo(ws);
                             }));
  auto ws = dial(server, {.ReadLimit = 1000});
  ASSERT_TRUE(ws);
  auto m = ws->Read(base::Background());
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_EQ(m->Data.size(), 1000u);
  m = ws->Read(base::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.err().Text(), "websocket read: message larger than 1000 bytes");
  // The connection is over.
  EXPECT_TRUE(ws->WriteText(base::Background(), "x"));
}

TEST_F(WebSocketTest, ReadTimeLimitClosesTheConnection) {
  std::atomic<bool> serverSawEnd{false};
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream& ws) {
                               beast::flat_buffer buf;
                               boost::system::error_code ec;
                               ws.read(buf, ec);
                               serverSawEnd = true;
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
  auto m = ws->Read(ctx);
  cancel();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(base::Is(m.err(), base::ErrDeadlineExceeded)) << m.err().Text();
  EXPECT_TRUE(base::Is(ws->WriteText(base::Background(), "late"), ErrWebSocketClosed));
  server.Stop();
  EXPECT_TRUE(serverSawEnd);
}

TEST_F(WebSocketTest, ReadEndsWhenItsContextIsCanceled) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(echo));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto m = ws->Read(ctx);
  canceller.join();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(base::Is(m.err(), base::ErrCanceled)) << m.err().Text();
}

// Far more than the socket buffers hold while the peer reads nothing: such a message
// goes on the wire and stalls there.
const std::string& stallingMessage() {
  static const std::string big(8 << 20, 'x');
  return big;
}

TEST_F(WebSocketTest, WriterWaitingForItsTurnGivesUpAtItsTimeLimit) {
  std::atomic<bool> release{false};
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream&) {
                               while (!release) std::this_thread::sleep_for(5ms);
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  // On the wire, then next in line: both writes return at once.
  ASSERT_FALSE(ws->WriteBinary(base::Background(), stallingMessage()));
  ASSERT_FALSE(ws->WriteText(base::Background(), "next"));
  // The third waits for a turn that does not come before its time limit.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 50ms);
  base::Error err = ws->WriteText(ctx, "third");
  cancel();
  EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.Text();
  release = true;
}

TEST_F(WebSocketTest, MessageStalledPastItsTimeLimitClosesTheConnection) {
  std::atomic<bool> release{false};
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream&) {
                               while (!release) std::this_thread::sleep_for(5ms);
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
    EXPECT_FALSE(ws->WriteBinary(ctx, stallingMessage()));
  }
  // The waiting reader, and every later call, hears why the connection ended.
  auto m = ws->Read(base::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.err().Text(), "websocket write: time limit passed");
  EXPECT_EQ(ws->WriteText(base::Background(), "late").Text(), "websocket write: time limit passed");
  release = true;
}

TEST_F(WebSocketTest, ConcurrentWritersNeverInterleave) {
  constexpr int kThreads = 4, kEach = 25;
  constexpr size_t kSize = 150000;  // several TLS records per message
  std::mutex mu;
  std::map<char, int> counts;
  int bad = 0;
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream& ws) {
                               ws.read_message_max(1 << 20);
                               beast::flat_buffer buf;
                               for (int i = 0; i < kThreads * kEach; i++) {
                                 ws.read(buf);
                                 std::string m = beast::buffers_to_string(buf.data());
                                 buf.consume(buf.size());
                                 std::lock_guard lk(mu);
                                 if (m.size() != kSize || m.find_first_not_of(m[0]) != std::string::npos) bad++;
                                 counts[m[0]]++;
                               }
                               ws.text(true);
                               ws.write(boost::asio::buffer(std::string("done")));
                               echo(ws);
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; t++) {
    writers.emplace_back([&, t] {
      std::string msg(kSize, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; i++) {
        if (ws->WriteBinary(base::Background(), msg)) failures++;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  auto m = ws->Read(base::Background());
  ASSERT_TRUE(m.ok()) << m.err().Text();
  EXPECT_EQ(m->Data, "done");
  std::lock_guard lk(mu);
  EXPECT_EQ(bad, 0);
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(counts[static_cast<char>('a' + t)], kEach);
}

TEST_F(WebSocketTest, NormalCloseFollowsWrittenMessages) {
  std::mutex mu;
  std::vector<std::string> got;
  websocket::close_reason reason;
  boost::system::error_code readErr;
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream& ws) {
                               ws.read_message_max(1 << 20);
                               for (;;) {
                                 beast::flat_buffer buf;
                                 boost::system::error_code ec;
                                 ws.read(buf, ec);
                                 std::lock_guard lk(mu);
                                 if (ec) {
                                   readErr = ec;
                                   reason = ws.reason();
                                   return;
                                 }
                                 got.push_back(beast::buffers_to_string(buf.data()));
                               }
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  std::string big(300000, 'b');
  ASSERT_FALSE(ws->WriteBinary(base::Background(), big));
  ASSERT_FALSE(ws->WriteText(base::Background(), "session_end"));
  EXPECT_FALSE(ws->Close(kCloseNormal, "client ended"));
  EXPECT_TRUE(base::Is(ws->WriteText(base::Background(), "x"), ErrWebSocketClosed));
  EXPECT_TRUE(ws->Close(kCloseNormal, "again"));
  server.Stop();
  std::lock_guard lk(mu);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], big);
  EXPECT_EQ(got[1], "session_end");
  EXPECT_EQ(readErr, websocket::error::closed);
  EXPECT_EQ(reason.code, 1000);
  EXPECT_EQ(std::string(reason.reason.c_str()), "client ended");
}

TEST_F(WebSocketTest, CloseWhileAnotherThreadReads) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(echo));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  base::Result<Message> m = base::NewError("not read");
  std::thread reader([&] { m = ws->Read(base::Background()); });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ws->Close(kCloseNormal, "client ended"));
  reader.join();
  ASSERT_FALSE(m.ok());
}

TEST_F(WebSocketTest, CloseNowSendsNoCloseMessage) {
  std::mutex mu;
  boost::system::error_code readErr;
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream& ws) {
                               beast::flat_buffer buf;
                               boost::system::error_code ec;
                               ws.read(buf, ec);
                               std::lock_guard lk(mu);
                               readErr = ec;
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  ws->CloseNow();
  auto m = ws->Read(base::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(base::Is(m.err(), ErrWebSocketClosed)) << m.err().Text();
  server.Stop();
  std::lock_guard lk(mu);
  EXPECT_TRUE(readErr);
  EXPECT_NE(readErr, websocket::error::closed);
}

TEST_F(WebSocketTest, PeerCloseIsReported) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([](WSStream& ws) {
                               ws.close(websocket::close_reason(static_cast<websocket::close_code>(4001), "bye"));
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  auto m = ws->Read(base::Background());
  ASSERT_FALSE(m.ok());
  auto* closed = base::As<ClosedByPeer>(m.err());
  ASSERT_NE(closed, nullptr) << m.err().Text();
  EXPECT_EQ(closed->Code, 4001);
  EXPECT_EQ(closed->Reason, "bye");
  EXPECT_EQ(m.err().Text(), "websocket closed by peer: status 4001 (bye)");
}


// ---- A stream of queued binary messages ----

// Message k of a stream: its own length and bytes, so a mix-up or a cut shows.
std::string streamed(char tag, int k) {
  std::string m(static_cast<size_t>(1 + (k * 7919) % 70000), '\0');
  for (size_t i = 0; i < m.size(); i++) m[i] = static_cast<char>(tag + k * 31 + i * 13);
  m[0] = tag;
  return m;
}

// Records every message until the connection ends.
struct Recording {
  std::mutex mu;
  std::vector<std::string> got;
  boost::system::error_code end;

  void Loop(WSStream& ws) {
    ws.read_message_max(1 << 20);
    for (;;) {
      beast::flat_buffer buf;
      boost::system::error_code ec;
      ws.read(buf, ec);
      std::lock_guard lk(mu);
      if (ec) {
        end = ec;
        return;
      }
      got.push_back(beast::buffers_to_string(buf.data()));
    }
  }
  testutil::TLSServer::Handler Handler() {
    return testutil::ServeWebSocket([this](WSStream& ws) { Loop(ws); });
  }
  std::vector<std::string> Got() {
    std::lock_guard lk(mu);
    return got;
  }
};

// A stream's messages arrive whole, in order and with their own bytes; a text written by
// the streaming thread comes no later than behind the messages queued before it (it may
// go ahead of those not yet begun); another thread's writes never cut into them and keep
// their own order; the close follows everything queued.
TEST_F(WebSocketTest, QueuedMessagesArriveWholeInOrderAndInPlace) {
  Recording rec;
  testutil::TLSServer server(serverOpts(), rec.Handler());
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  constexpr int kStream = 120, kOther = 40;
  std::thread other([&] {
    for (int k = 0; k < kOther; k++) EXPECT_FALSE(ws->WriteBinary(base::Background(), streamed('o', k)));
  });
  for (int k = 0; k < kStream; k++) {
    std::string m = ws->Buffer();
    m += streamed('s', k);
    ASSERT_FALSE(ws->QueueBinary(base::Background(), 10s, std::move(m))) << k;
    if (k % 10 == 9) {
      ASSERT_FALSE(ws->WriteText(base::Background(), "after " + std::to_string(k)));
    }
  }
  other.join();
  EXPECT_FALSE(ws->Close(kCloseNormal, "client ended"));
  server.Stop();

  std::vector<std::string> mine;
  int others = 0, texts = 0;
  for (const auto& m : rec.Got()) {
    if (m.rfind("after ", 0) == 0) {
      EXPECT_EQ(m, "after " + std::to_string(texts * 10 + 9));
      EXPECT_LE(mine.size(), static_cast<size_t>(texts * 10 + 10)) << m << " came after later stream messages";
      texts++;
    } else if (!m.empty() && m[0] == 'o') {
      EXPECT_EQ(m, streamed('o', others)) << "other " << others;
      others++;
    } else {
      ASSERT_LT(mine.size(), static_cast<size_t>(kStream));
      EXPECT_EQ(m, streamed('s', static_cast<int>(mine.size()))) << "stream " << mine.size();
      mine.push_back(m);
    }
  }
  EXPECT_EQ(mine.size(), static_cast<size_t>(kStream));
  EXPECT_EQ(others, kOther);
  EXPECT_EQ(texts, kStream / 10);
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.end, websocket::error::closed);
}

// A peer that reads nothing: the stream fills the socket and the queue, the sender
// waiting for room gives up at its allowance (or hears of the close first), and once the
// message on the wire has stalled past its allowance the connection closes: the flush
// and the reader hear why, and nothing hangs.
TEST_F(WebSocketTest, QueuedMessageStalledPastItsAllowanceClosesTheConnection) {
  std::atomic<bool> release{false};
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([&](WSStream&) {
                               while (!release) std::this_thread::sleep_for(5ms);
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  auto start = std::chrono::steady_clock::now();
  base::Error err;
  for (int k = 0; k < 400 && !err; k++) err = ws->QueueBinary(base::Background(), 300ms, std::string(256 * 1024, 'q'));
  EXPECT_TRUE(err.Text() == "websocket write: time limit passed" || base::Is(err, base::ErrDeadlineExceeded))
      << err.Text();
  EXPECT_EQ(ws->Flush(base::Background()).Text(), "websocket write: time limit passed");
  auto m = ws->Read(base::Background());
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.err().Text(), "websocket write: time limit passed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  release = true;
}

// A peer that reads nothing until released, then records every message.
struct HeldPeer {
  std::atomic<bool> release{false};
  Recording rec;
  testutil::TLSServer::Handler Handler() {
    return testutil::ServeWebSocket([this](WSStream& ws) {
      while (!release) std::this_thread::sleep_for(5ms);
      rec.Loop(ws);
    });
  }
};

// Message k of a stream to a held peer: 256 KiB, numbered in its first four bytes.
std::string numbered(int k) {
  std::string m(256 * 1024, static_cast<char>('a' + k % 26));
  m.replace(0, 4, std::to_string(1000 + k));
  return m;
}

// got holds messages 0 to n-1 of numbered, whole and in order.
void expectNumbered(const std::vector<std::string>& got, int n) {
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int k = 0; k < n; k++) {
    EXPECT_EQ(got[k].substr(0, 4), std::to_string(1000 + k));
    EXPECT_EQ(got[k].size(), 256u * 1024);
  }
}

// A sender waiting for room gives up when its context ends, and that message is not
// sent; the messages taken over before it still go out once the peer reads again.
TEST_F(WebSocketTest, WaitingForRoomEndsWithItsContext) {
  HeldPeer peer;
  testutil::TLSServer server(serverOpts(), peer.Handler());
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  int taken = 0;
  base::Error err;
  for (; taken < 400; taken++) {
    if ((err = ws->QueueBinary(ctx, 30s, numbered(taken)))) break;
  }
  canceller.join();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_EQ(err.Text(), "websocket write: context canceled");
  ASSERT_GT(taken, 0);
  peer.release = true;
  EXPECT_FALSE(ws->Flush(base::Background()));
  EXPECT_FALSE(ws->Close(kCloseNormal, "client ended"));
  server.Stop();
  expectNumbered(peer.rec.Got(), taken);
}

// A peer that stops reading while a stream runs: once the stream's queue is full, a
// text (chat, command output) still becomes next in line at once, ahead of the stream's
// messages that have not begun, instead of waiting behind all of them.
TEST_F(WebSocketTest, WrittenMessageGoesAheadOfAStalledStream) {
  HeldPeer peer;
  testutil::TLSServer server(serverOpts(), peer.Handler());
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> taken{0};
  base::Error streamErr;
  std::thread streamer([&, c = ctx] {
    for (int k = 0; k < 400; k++) {
      if ((streamErr = ws->QueueBinary(c, 60s, numbered(k)))) return;
      taken++;
    }
  });
  // The streamer waits for room once the socket and the queue are full.
  int last = -1;
  for (int quiet = 0; quiet < 30;) {
    std::this_thread::sleep_for(10ms);
    int now = taken.load();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  ASSERT_GT(last, 0);
  auto [tctx, tcancel] = base::WithTimeout(base::Background(), 10s);
  EXPECT_FALSE(ws->WriteText(tctx, "chat")) << "the text waited behind the stream";
  tcancel();
  cancel();
  streamer.join();
  EXPECT_TRUE(base::Is(streamErr, base::ErrCanceled)) << streamErr.Text();
  const int queued = taken.load();
  peer.release = true;
  EXPECT_FALSE(ws->Flush(base::Background()));
  EXPECT_FALSE(ws->Close(kCloseNormal, "client ended"));
  server.Stop();
  auto got = peer.rec.Got();
  auto chat = std::find(got.begin(), got.end(), "chat");
  ASSERT_NE(chat, got.end());
  EXPECT_LT(chat - got.begin(), queued) << "the text came after every message queued before it";
  got.erase(chat);
  expectNumbered(got, queued);
}

// The peer goes away in the middle of a stream: messages already taken over cannot
// reach it, and the flush at the end says so instead of reporting them sent.
TEST_F(WebSocketTest, FlushReportsAFailureAfterTheMessagesWereTakenOver) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket([](WSStream& ws) {
                               ws.read_message_max(1 << 20);
                               beast::flat_buffer buf;
                               for (int i = 0; i < 3; i++) ws.read(buf);
                               boost::system::error_code ignored;
                               beast::get_lowest_layer(ws).close(ignored);
                             }));
  auto ws = dial(server);
  ASSERT_TRUE(ws);
  base::Error queued;
  for (int k = 0; k < 400 && !queued; k++) queued = ws->QueueBinary(base::Background(), 10s, std::string(65552, 'f'));
  base::Error flushed = ws->Flush(base::Background());
  EXPECT_TRUE(flushed) << "the stream was reported sent";
  if (queued) {
    EXPECT_EQ(flushed.Text(), queued.Text());
  }
}

}  // namespace
}  // namespace zelk::net
