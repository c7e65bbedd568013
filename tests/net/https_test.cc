// The HTTPS client against real TLS servers and a real CONNECT proxy.
#include "net/https.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "testutil/certs.h"
#include "testutil/connect_proxy.h"
#include "testutil/env.h"
#include "testutil/tls_server.h"

namespace zelk::net {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

class HTTPSTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  HTTPClient client(std::chrono::nanoseconds timeout = 10s) { return HTTPClient(*TLSConfig({id_.key.Pin()}), timeout); }
  testutil::TLSServerOptions serverOpts() { return {id_.cert.PEM(), id_.key.PEM(), 0, false}; }
  static Request get(const testutil::TLSServer& s, const std::string& path) {
    return Request{"GET", *ParseURL(s.URL(path)), {}, ""};
  }

  testutil::ScopedEnv env_;
  testutil::Identity id_ = testutil::NewServerIdentity();
};

TEST_F(HTTPSTest, SendsRequestAndReadsAnswer) {
  std::mutex mu;
  testutil::HTTPRequest seen;
  testutil::TLSServer server(serverOpts(), testutil::ServeHTTP([&](const testutil::HTTPRequest& req) {
                               std::lock_guard lk(mu);
                               seen = req;
                               auto res = testutil::MakeResponse(201, R"({"ok":true})");
                               res.reason("Made It");
                               return res;
                             }));
  Request req{"POST", *ParseURL(server.URL("/base/agent/v1/client/login?tenant=7")),
              {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}},
              R"({"email":"a@b.test"})"};
  auto res = client().Do(base::Background(), req, 65536);
  ASSERT_TRUE(res.ok()) << res.err().Text();
  EXPECT_EQ(res->Status, 201);
  EXPECT_EQ(res->StatusLine(), "201 Made It");
  EXPECT_EQ(res->Body, R"({"ok":true})");
  EXPECT_FALSE(res->BodyCut);

  std::lock_guard lk(mu);
  EXPECT_EQ(seen.method_string(), "POST");
  EXPECT_EQ(seen.target(), "/base/agent/v1/client/login?tenant=7");
  EXPECT_EQ(seen.version(), 11);
  EXPECT_EQ(seen[http::field::host], "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(seen[http::field::content_type], "application/json");
  EXPECT_EQ(seen[http::field::authorization], "Bearer t0k");
  EXPECT_EQ(seen.body(), R"({"email":"a@b.test"})");
}

TEST_F(HTTPSTest, GetWithoutBodySendsNoBodyHeaders) {
  std::mutex mu;
  testutil::HTTPRequest seen;
  testutil::TLSServer server(serverOpts(), testutil::ServeHTTP([&](const testutil::HTTPRequest& req) {
                               std::lock_guard lk(mu);
                               seen = req;
                               return testutil::MakeResponse(500, "", "");
                             }));
  auto res = client().Do(base::Background(), get(server, "/agent/v1/terms"), 100);
  ASSERT_TRUE(res.ok()) << res.err().Text();
  EXPECT_EQ(res->StatusLine(), "500 Internal Server Error");
  std::lock_guard lk(mu);
  EXPECT_EQ(seen.count(http::field::content_type), 0u);
  EXPECT_EQ(seen.count(http::field::content_length), 0u);
  EXPECT_EQ(seen.count(http::field::authorization), 0u);
}

TEST_F(HTTPSTest, BodyIsCutAtTheLimit) {
  struct Case {
    size_t size;
    bool chunked;
    bool cut;
  } cases[] = {{99, false, false}, {100, false, false}, {101, false, true}, {1 << 20, false, true},
               {100, true, false}, {5000, true, true}};
  for (const auto& c : cases) {
    testutil::TLSServer server(serverOpts(), testutil::ServeHTTP([&](const testutil::HTTPRequest&) {
                                 auto res = testutil::MakeResponse(200, std::string(c.size, 'x'));
                                 if (c.chunked) res.chunked(true);
                                 return res;
                               }));
    auto res = client().Do(base::Background(), get(server, "/"), 100);
    ASSERT_TRUE(res.ok()) << res.err().Text();
    EXPECT_EQ(res->Body.size(), std::min<size_t>(c.size, 100)) << c.size;
    EXPECT_EQ(res->BodyCut, c.cut) << c.size;
  }
}

TEST_F(HTTPSTest, HugeContentLengthIsCutNotReserved) {
  // A pinned server announcing a body of about 100 TB: no memory is taken for it up front.
  for (std::string length : {"100000000000000", "18446744073709551615"}) {
    SCOPED_TRACE(length);
    testutil::TLSServer server(serverOpts(), [&](testutil::TLSStream& s) {
      boost::beast::flat_buffer buf;
      testutil::HTTPRequest req;
      http::read(s, buf, req);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + std::string(300, 'x');
      boost::asio::write(s, boost::asio::buffer(head));
      boost::system::error_code ec;
      s.shutdown(ec);
    });
    auto res = client().Do(base::Background(), get(server, "/"), 100);
    ASSERT_TRUE(res.ok()) << res.err().Text();
    EXPECT_EQ(res->Body, std::string(100, 'x'));
    EXPECT_TRUE(res->BodyCut);
  }
}

TEST_F(HTTPSTest, TruncatedAnswerIsAnError) {
  testutil::TLSServer server(serverOpts(), [](testutil::TLSStream& s) {
    boost::beast::flat_buffer buf;
    testutil::HTTPRequest req;
    http::read(s, buf, req);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"token\":";
    boost::asio::write(s, boost::asio::buffer(head));
    boost::system::error_code ec;
    s.shutdown(ec);
  });
  auto res = client().Do(base::Background(), get(server, "/"), 65536);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().Text().find("GET https://127.0.0.1:"), std::string::npos) << res.err().Text();
}

TEST_F(HTTPSTest, TimeLimitCoversTheWholeExchange) {
  std::atomic<bool> release{false};
  // Answers the headers, then stalls in the middle of the body.
  testutil::TLSServer server(serverOpts(), [&](testutil::TLSStream& s) {
    boost::beast::flat_buffer buf;
    testutil::HTTPRequest req;
    http::read(s, buf, req);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345";
    boost::asio::write(s, boost::asio::buffer(head));
    while (!release) std::this_thread::sleep_for(5ms);
  });
  auto start = std::chrono::steady_clock::now();
  auto res = client(300ms).Do(base::Background(), get(server, "/"), 100);
  release = true;
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().Text().find("timed out after"), std::string::npos) << res.err().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HTTPSTest, EndsWithItsContext) {
  std::atomic<bool> release{false};
  testutil::TLSServer server(serverOpts(), [&](testutil::TLSStream&) {
    while (!release) std::this_thread::sleep_for(5ms);
  });
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto res = client().Do(ctx, get(server, "/"), 100);
  canceller.join();
  release = true;
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(base::Is(res.err(), base::ErrCanceled)) << res.err().Text();

  // An ended context sends nothing.
  int before = server.Handshakes();
  res = client().Do(ctx, get(server, "/"), 100);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(base::Is(res.err(), base::ErrCanceled));
  EXPECT_EQ(server.Handshakes(), before);
}

TEST_F(HTTPSTest, ConnectionRefused) {
  uint16_t port;
  {
    testutil::TLSServer gone(serverOpts(), [](testutil::TLSStream&) {});
    port = gone.Port();
  }
  auto res = client().Do(base::Background(),
                         {"GET", *ParseURL("https://127.0.0.1:" + std::to_string(port) + "/"), {}, ""}, 100);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().Text().find("connect 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << res.err().Text();
}

TEST_F(HTTPSTest, NotHTTPS) {
  auto res = client().Do(base::Background(), {"GET", *ParseURL("http://127.0.0.1:1/"), {}, ""}, 100);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.err().Text(), "GET http://127.0.0.1:1/: not an https URL");
}

class HTTPSProxyTest : public HTTPSTest {
 protected:
  void SetUp() override {
    HTTPSTest::SetUp();
    server_ = std::make_unique<testutil::TLSServer>(
        serverOpts(), testutil::ServeHTTP([](const auto&) { return testutil::MakeResponse(200, "via"); }));
  }
  std::unique_ptr<testutil::TLSServer> server_;
};

TEST_F(HTTPSProxyTest, GoesThroughTheProxy) {
  testutil::ConnectProxy proxy;
  env_.Set("https_proxy", proxy.URL());
  auto res = client().Do(base::Background(), get(*server_, "/x"), 100);
  ASSERT_TRUE(res.ok()) << res.err().Text();
  EXPECT_EQ(res->Body, "via");
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Target, "127.0.0.1:" + std::to_string(server_->Port()));
  EXPECT_EQ(seen[0].Authorization, "");
}

TEST_F(HTTPSProxyTest, SendsProxyCredentials) {
  testutil::ConnectProxy proxy("Basic dXNlcjpwQHNz");  // user:p@ss
  std::string withCreds = "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.Port());
  env_.Set("HTTPS_PROXY", withCreds);
  auto res = client().Do(base::Background(), get(*server_, "/x"), 100);
  ASSERT_TRUE(res.ok()) << res.err().Text();
  EXPECT_EQ(res->Body, "via");

  env_.Set("HTTPS_PROXY", proxy.URL());
  res = client().Do(base::Background(), get(*server_, "/x"), 100);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().Text().find("407 Proxy Authentication Required"), std::string::npos) << res.err().Text();
  EXPECT_EQ(res.err().Text().find("p@ss"), std::string::npos);
}

TEST_F(HTTPSProxyTest, NoProxyBypassesIt) {
  testutil::ConnectProxy proxy;
  env_.Set("HTTPS_PROXY", proxy.URL());
  env_.Set("NO_PROXY", "example.test, 127.0.0.0/8");
  auto res = client().Do(base::Background(), get(*server_, "/x"), 100);
  ASSERT_TRUE(res.ok()) << res.err().Text();
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(HTTPSProxyTest, PinMismatchThroughTheProxyKeepsItsText) {
  testutil::ConnectProxy proxy;
  env_.Set("HTTPS_PROXY", proxy.URL());
  HTTPClient wrong(*TLSConfig({testutil::NewECKey().Pin()}), 10s);
  auto res = wrong.Do(base::Background(), get(*server_, "/x"), 100);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(base::Is(res.err(), ErrKeyNotPinned));
  EXPECT_NE(res.err().Text().find("does not match pinned key"), std::string::npos);
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace
}  // namespace zelk::net
