// The HTTPS API calls against a real pinned TLS server.
#include "client/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base/fsutil.h"
#include "net/tls.h"
#include "testutil/certs.h"
#include "testutil/env.h"
#include "testutil/tls_server.h"

namespace zelk::client {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using testutil::HTTPRequest;
using testutil::HTTPResponse;
using testutil::MakeResponse;

constexpr const char* kPinMismatchText =
    "could not verify the support server's identity (certificate does not match); connection refused for your "
    "safety";

class APITest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearProxies();
    server_ = std::make_unique<testutil::TLSServer>(
        testutil::TLSServerOptions{id_.cert.PEM(), id_.key.PEM(), 0, false},
        testutil::ServeHTTP([this](const HTTPRequest& req) {
          std::lock_guard lk(mu_);
          seen_.push_back(req);
          return handler_(req);
        }));
  }

  void answer(std::function<HTTPResponse(const HTTPRequest&)> fn) {
    std::lock_guard lk(mu_);
    handler_ = std::move(fn);
  }
  std::vector<HTTPRequest> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  API api(const std::string& path = "") { return API{server_->URL(path), {id_.key.Pin()}, "desk-7"}; }

  testutil::ScopedEnv env_;
  testutil::Identity id_ = testutil::NewServerIdentity();
  std::mutex mu_;
  std::function<HTTPResponse(const HTTPRequest&)> handler_ = [](const HTTPRequest&) {
    return MakeResponse(404, "");
  };
  std::vector<HTTPRequest> seen_;
  std::atomic<bool> release_{false};  // lets a stalling handler finish
  // Last, so that it stops before the fields its handlers use go away.
  std::unique_ptr<testutil::TLSServer> server_;
};

TEST_F(APITest, APIURL) {
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {
      {"https://support.test", "https://support.test/agent/v1/client/login"},
      {"https://support.test///", "https://support.test/agent/v1/client/login"},
      {"https://support.test/help//", "https://support.test/help/agent/v1/client/login"},
      {"https://support.test/help?tenant=7", "https://support.test/help/agent/v1/client/login?tenant=7"},
  };
  for (const auto& c : cases) {
    auto u = API{c.server, {"pin"}, ""}.apiURL("/agent/v1/client/login");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->Redacted(), c.want);
  }
  for (const char* bad : {"http://support.test", "support.test", "https://", "ftp://support.test/"}) {
    auto u = API{bad, {"pin"}, ""}.apiURL("/agent/v1/client/login");
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.err().Text(), "server URL must be https://");
  }
}

TEST_F(APITest, SignInSendsCredentialsAndLabel) {
  answer([](const HTTPRequest&) {
    return MakeResponse(200, R"({"token":"tok-123","account":{"name":"Ada","email":"ada@example.test",)"
                             R"("phone":"+1 555","company":"Analytical"}})");
  });
  auto login = api("///").SignIn(base::Background(), "ada@example.test", "p\"ss\\word");
  ASSERT_TRUE(login.ok()) << login.err().Text();
  EXPECT_EQ(login->Token, "tok-123");
  EXPECT_EQ(login->User.Name, "Ada");
  EXPECT_EQ(login->User.Email, "ada@example.test");
  EXPECT_EQ(login->User.Phone, "+1 555");
  EXPECT_EQ(login->User.Company, "Analytical");

  auto reqs = seen();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method(), http::verb::post);
  EXPECT_EQ(reqs[0].target(), "/agent/v1/client/login");
  EXPECT_EQ(reqs[0][http::field::content_type], "application/json");
  EXPECT_EQ(reqs[0].count(http::field::authorization), 0u);
  EXPECT_EQ(reqs[0].body(), R"({"email":"ada@example.test","password":"p\"ss\\word","label":"desk-7"})");
}

TEST_F(APITest, MeSendsTheTokenAndReadsTheAccount) {
  answer([](const HTTPRequest&) { return MakeResponse(200, R"({"account":{"name":"Ada","email":"a@x.test"}})"); });
  auto acct = api().Me(base::Background(), "tok-123");
  ASSERT_TRUE(acct.ok()) << acct.err().Text();
  EXPECT_EQ(acct->Name, "Ada");
  EXPECT_EQ(acct->Email, "a@x.test");
  auto reqs = seen();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method(), http::verb::get);
  EXPECT_EQ(reqs[0].target(), "/agent/v1/client/me");
  EXPECT_EQ(reqs[0][http::field::authorization], "Bearer tok-123");
  EXPECT_EQ(reqs[0].count(http::field::content_type), 0u);
  EXPECT_EQ(reqs[0].body(), "");
}

TEST_F(APITest, FailedAnswers) {
  struct Case {
    int status;
    const char* reason;  // null: the standard phrase
    std::string body;
    bool badLogin;
    std::string want;
  } cases[] = {
      {401, nullptr, R"({"error":{"code":"bad_login","message":"wrong e-mail or password"}})", true,
       "wrong e-mail or password"},
      {401, nullptr, "", true, ""},
      {401, nullptr, "not json", true, ""},
      {500, nullptr, "", false, "500 Internal Server Error"},
      {403, nullptr, R"({"error":{"message":"account locked"}})", false, "account locked"},
      {429, nullptr, R"({"error":{"code":"rate_limited"}})", false, "429 Too Many Requests"},
      {418, "Short And Stout", "<html>", false, "418 Short And Stout"},
      {302, nullptr, "", false, "302 Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer([&](const HTTPRequest&) {
      auto res = MakeResponse(c.status, c.body);
      if (c.reason) res.reason(c.reason);
      return res;
    });
    auto login = api().SignIn(base::Background(), "a@x.test", "pw");
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.err().Text(), c.want);
    auto* bad = base::As<ErrBadLogin>(login.err());
    EXPECT_EQ(bad != nullptr, c.badLogin);
    if (bad) {
      EXPECT_EQ(bad->Msg, c.want);
    }
  }
}

TEST_F(APITest, UnusableSuccessAnswersAreErrors) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"malformed", R"({"token":"t","account":)"},
      {"wrong kind", R"({"token":7})"},
      {"not an object", R"(["t"])"},
      {"longer than 64 KiB", R"({"token":")" + std::string(70000, 'x') + R"("})"},
      // Cut inside trailing white space the rest would still read as JSON.
      {"padded past 64 KiB", R"({"token":"t","account":{}})" + std::string(70000, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer([&](const HTTPRequest&) { return MakeResponse(200, c.body); });
    auto login = api().SignIn(base::Background(), "a@x.test", "pw");
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(base::As<ErrBadLogin>(login.err()), nullptr);
  }
  // Exactly 64 KiB is still whole.
  std::string exact = R"({"token":")" + std::string(65536 - 12, 'y') + R"("})";
  ASSERT_EQ(exact.size(), 65536u);
  answer([&](const HTTPRequest&) { return MakeResponse(200, exact); });
  auto login = api().SignIn(base::Background(), "a@x.test", "pw");
  ASSERT_TRUE(login.ok()) << login.err().Text();
  EXPECT_EQ(login->Token.size(), 65536u - 12);
}

TEST_F(APITest, PinMismatchIsItsOwnError) {
  API wrong{server_->URL(), {testutil::NewECKey().Pin()}, "desk-7"};
  auto login = wrong.SignIn(base::Background(), "a@x.test", "pw");
  ASSERT_FALSE(login.ok());
  EXPECT_TRUE(base::Is(login.err(), ErrPinMismatch));
  EXPECT_EQ(login.err().Text(), kPinMismatchText);
  auto terms = wrong.FetchTerms(base::Background());
  ASSERT_FALSE(terms.ok());
  EXPECT_TRUE(base::Is(terms.err(), ErrPinMismatch));
  EXPECT_TRUE(seen().empty());
}

TEST_F(APITest, ConfigurationErrorsComeBeforeAnyTraffic) {
  API noPins{server_->URL(), {}, ""};
  EXPECT_EQ(noPins.Me(base::Background(), "t").err().Text(), "no server certificate pins configured");
  EXPECT_EQ(noPins.FetchTerms(base::Background()).err().Text(), "no server certificate pins configured");
  API plain{"http://127.0.0.1:" + std::to_string(server_->Port()), {id_.key.Pin()}, ""};
  EXPECT_EQ(plain.Me(base::Background(), "t").err().Text(), "server URL must be https://");
  EXPECT_EQ(plain.FetchTerms(base::Background()).err().Text(), "server URL must be https://");
  EXPECT_EQ(server_->Handshakes(), 0);
}

TEST_F(APITest, EndsWithItsContext) {
  answer([this](const HTTPRequest&) {
    while (!release_) std::this_thread::sleep_for(5ms);
    return MakeResponse(200, "{}");
  });
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto acct = api().Me(ctx, "t");
  canceller.join();
  release_ = true;
  ASSERT_FALSE(acct.ok());
  EXPECT_TRUE(base::Is(acct.err(), base::ErrCanceled)) << acct.err().Text();
}

TEST_F(APITest, FetchTerms) {
  answer([](const HTTPRequest&) { return MakeResponse(200, R"({"text":"Be nice.","version":"2024-05"})"); });
  auto terms = api("/base//?tenant=7").FetchTerms(base::Background());
  ASSERT_TRUE(terms.ok()) << terms.err().Text();
  EXPECT_EQ(terms->Text, "Be nice.");
  EXPECT_EQ(terms->Version, "2024-05");
  auto reqs = seen();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method(), http::verb::get);
  EXPECT_EQ(reqs[0].target(), "/base/agent/v1/terms?tenant=7");
  EXPECT_EQ(reqs[0].count(http::field::authorization), 0u);
}

TEST_F(APITest, FetchTermsFailures) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: some decoding error
  } cases[] = {
      {200, R"({"text":"Be nice.","version":""})", "server sent no terms"},
      {200, R"({"version":"1"})", "server sent no terms"},
      {204, "", "server returned 204 No Content"},
      {500, R"({"error":{"message":"down"}})", "server returned 500 Internal Server Error"},
      {200, R"({"text":"Be nice.")", ""},
      {200, R"({"text":")" + std::string(140000, 't') + R"(","version":"1"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer([&](const HTTPRequest&) { return MakeResponse(c.status, c.body); });
    auto terms = api().FetchTerms(base::Background());
    ASSERT_FALSE(terms.ok());
    if (!c.want.empty()) {
      EXPECT_EQ(terms.err().Text(), c.want);
    }
  }
  // Terms of up to 128 KiB arrive whole.
  std::string text(100000, 't');
  answer([&](const HTTPRequest&) { return MakeResponse(200, R"({"text":")" + text + R"(","version":"1"})"); });
  auto terms = api().FetchTerms(base::Background());
  ASSERT_TRUE(terms.ok()) << terms.err().Text();
  EXPECT_EQ(terms->Text, text);
}


class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zelk-token-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(TokenTest, SaveLoadForget) {
  EXPECT_EQ(LoadToken(dir_), "");
  ASSERT_FALSE(SaveToken(dir_, "tok-123"));
  auto raw = base::ReadFile(dir_ / "client-token");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "tok-123\n");
  EXPECT_EQ(LoadToken(dir_), "tok-123");

  ASSERT_FALSE(SaveToken(dir_, "tok-456"));
  EXPECT_EQ(LoadToken(dir_), "tok-456");

  ForgetToken(dir_);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "client-token"));
  EXPECT_EQ(LoadToken(dir_), "");
  ForgetToken(dir_);  // nothing to delete: no complaint
}

TEST_F(TokenTest, LoadTrimsWhiteSpace) {
  std::ofstream(dir_ / "client-token") << "tok-123\r\n";
  EXPECT_EQ(LoadToken(dir_), "tok-123");
  std::ofstream(dir_ / "client-token") << " \t tok-9 \n\n";
  EXPECT_EQ(LoadToken(dir_), "tok-9");
}

}  // namespace
}  // namespace zelk::client
