// The loop that runs every connection's operations: it ends them, never the process.
#include "net/conn.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "net/https.h"
#include "net/websocket.h"
#include "testutil/certs.h"
#include "testutil/env.h"
#include "testutil/tls_server.h"

namespace zelk::net::detail {
namespace {

using namespace std::chrono_literals;

TEST(RunUntil, LibraryExceptionEndsTheOperationNotTheProcess) {
  asio::io_context ioc;
  asio::steady_timer wait(ioc, 10s);
  auto op = [&]() -> asio::awaitable<base::Error> {
    // A handler that throws while the operation waits, as a library's allocation does
    // when it cannot get its memory.
    asio::post(ioc, [] { throw std::bad_alloc(); });
    boost::system::error_code ec;
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return base::Error();
  };
  bool aborted = false;
  auto start = std::chrono::steady_clock::now();
  base::Error err = RunUntil(ioc, base::Background(), 20s, [&] {
    aborted = true;
    wait.cancel();
  }, op());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("internal failure"), std::string::npos) << err.Text();
  EXPECT_TRUE(aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace zelk::net::detail

namespace zelk::net {
namespace {

using namespace std::chrono_literals;

// A system resolver that hangs (an unreachable name server): it answers only when released.
class HungResolver {
 public:
  HungResolver() {
    detail::SetLookupHookForTests([this](const std::string&) {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return released_; });
    });
  }
  ~HungResolver() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
    detail::SetLookupHookForTests(nullptr);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }
  testutil::ScopedEnv env_;
  testutil::Identity id_ = testutil::NewServerIdentity();
};

TEST_F(LookupTest, HungResolverKeepsTheTimeLimitAndTheContext) {
  testutil::TLSServer server({id_.cert.PEM(), id_.key.PEM(), 0, false},
                             testutil::ServeHTTP([](const auto&) { return testutil::MakeResponse(200, "{}"); }));
  auto url = *ParseURL(server.URL("/"));
  auto tls = *TLSConfig({id_.key.Pin()});
  HungResolver hung;

  auto start = std::chrono::steady_clock::now();
  auto res = HTTPClient(tls, 300ms).Do(base::Background(), {"GET", url, {}, ""}, 100);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().Text().find("timed out after"), std::string::npos) << res.err().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // The user quits: the wait ends with the context, for requests and socket dials alike.
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::thread quit([c = cancel] {
      std::this_thread::sleep_for(100ms);
      c();
    });
    start = std::chrono::steady_clock::now();
    base::Error err =
        socket ? DialWebSocket(ctx, url, tls).err() : HTTPClient(tls, 30s).Do(ctx, {"GET", url, {}, ""}, 100).err();
    quit.join();
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

// localhost comes from the hosts file: no name server is asked.
TEST_F(LookupTest, NamesAreStillFound) {
  testutil::TLSServer server({id_.cert.PEM(), id_.key.PEM(), 0, false},
                             testutil::ServeHTTP([](const auto&) { return testutil::MakeResponse(200, "{}"); }));
  auto url = *ParseURL("https://localhost:" + std::to_string(server.Port()) + "/");
  auto res = HTTPClient(*TLSConfig({id_.key.Pin()}), 10s).Do(base::Background(), {"GET", url, {}, ""}, 100);
  ASSERT_TRUE(res.ok()) << res.err().Text();
  EXPECT_EQ(res->Body, "{}");
}

}  // namespace
}  // namespace zelk::net
