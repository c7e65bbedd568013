// The dev server's data folder and its HTTPS API, checked with independent tools where
// there are some: Python's hashlib.scrypt for the password hashes, the openssl command for
// the pin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/fsutil.h"
#include "devserver/accounts.h"
#include "devserver/console_client.h"
#include "devserver/datadir.h"
#include "devserver/devserver.h"

namespace zelk::devserver {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int modeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zelk-devserver-store-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(StoreTest, PasswordsAreSaltedScryptAsPythonComputesIt) {
  ASSERT_FALSE(PrepareDataDir(dir / "data"));
  Accounts accounts(dir / "data" / "accounts.json");
  Account a{"  Ann@Example.TEST ", "Ann", "", "", kRoleCustomer, {}, ""};
  ASSERT_FALSE(accounts.Put(a, "correct horse 1"));
  EXPECT_EQ(modeOf(dir / "data"), 0700);
  EXPECT_EQ(modeOf(dir / "data" / "accounts.json"), 0600);

  auto found = accounts.Find("ann@example.test", kRoleCustomer);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Password.KDF, "scrypt");
  auto text = base::ReadFile(dir / "data" / "accounts.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("correct horse"), std::string::npos);

  // The stored hash is scrypt over the password with the stored salt and parameters.
  const PasswordHash& h = found->Password;
  std::string py = "/usr/bin/python3 -c 'import base64,hashlib,sys; print(base64.b64encode(hashlib.scrypt(b\"correct horse 1\", "
                   "salt=base64.b64decode(\"" + h.Salt + "\"), n=" + std::to_string(h.N) + ", r=" + std::to_string(h.R) +
                   ", p=" + std::to_string(h.P) + ", maxmem=67108864, dklen=32)).decode())'";
  EXPECT_EQ(run(py), h.Hash);

  EXPECT_TRUE(accounts.Check("ANN@example.test", "correct horse 1", kRoleCustomer));
  EXPECT_FALSE(accounts.Check("ann@example.test", "correct horse 2", kRoleCustomer));
  EXPECT_FALSE(accounts.Check("ann@example.test", "correct horse 1", kRoleTechnician));
  // Two accounts with one password have different salts.
  ASSERT_FALSE(accounts.Put(Account{"bob@example.test", "Bob", "", "", kRoleCustomer, {}, ""}, "correct horse 1"));
  EXPECT_NE(accounts.Find("bob@example.test", kRoleCustomer)->Password.Hash, h.Hash);

  // Another process's change is seen.
  Accounts other(dir / "data" / "accounts.json");
  ASSERT_FALSE(other.Put(Account{"tess@example.test", "Tess", "", "", kRoleTechnician, {}, ""}, "tech-pass-1"));
  EXPECT_TRUE(accounts.Check("tess@example.test", "tech-pass-1", kRoleTechnician));
  EXPECT_TRUE(accounts.Put(Account{"x@example.test", "X", "", "", kRoleCustomer, {}, ""}, "short"));
}

TEST_F(StoreTest, IdentityIsKeptAndItsPinIsWhatOpenSSLComputes) {
  ASSERT_FALSE(PrepareDataDir(dir));
  bool created = false;
  auto first = LoadOrCreateIdentity(dir, &created);
  ASSERT_TRUE(first) << first.err().Text();
  EXPECT_TRUE(created);
  EXPECT_EQ(modeOf(dir / "server.key"), 0600);
  auto again = LoadOrCreateIdentity(dir, &created);
  ASSERT_TRUE(again);
  EXPECT_FALSE(created);
  EXPECT_EQ(again->CertPEM, first->CertPEM);

  DevServerOptions o;
  o.Listen = "127.0.0.1:0";
  o.DataDir = dir;
  auto d = DevServer::Start(o);
  ASSERT_TRUE(d) << d.err().Text();
  auto pinFile = base::ReadFile(dir / "pin");
  ASSERT_TRUE(pinFile);
  std::string want = run("openssl x509 -in " + (dir / "server.crt").string() +
                         " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64");
  EXPECT_EQ(*pinFile, want + "\n");
  EXPECT_EQ((*d)->Pin(), want);
  EXPECT_EQ(modeOf(dir / "pin"), 0600);
  EXPECT_EQ(modeOf(dir / "terms.json"), 0600);
}

TEST(ParseListen, Forms) {
  std::string a;
  uint16_t p = 0;
  ASSERT_FALSE(ParseListen("127.0.0.1:8443", &a, &p));
  EXPECT_EQ(a, "127.0.0.1");
  EXPECT_EQ(p, 8443);
  ASSERT_FALSE(ParseListen("[::1]:0", &a, &p));
  EXPECT_EQ(a, "::1");
  ASSERT_FALSE(ParseListen(":9000", &a, &p));
  EXPECT_EQ(a, "0.0.0.0");
  EXPECT_TRUE(ParseListen("127.0.0.1", &a, &p));
  EXPECT_TRUE(ParseListen("127.0.0.1:99999", &a, &p));
  EXPECT_TRUE(ParseListen("127.0.0.1:80x", &a, &p));
}

class APITest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    DevServerOptions o;
    o.Listen = "127.0.0.1:0";
    o.DataDir = dir;
    auto d = DevServer::Start(o);
    ASSERT_TRUE(d) << d.err().Text();
    dev = std::move(*d);
  }
  base::Result<net::Response> Call(const std::string& method, const std::string& path, const std::string& body = "",
                                   const std::string& token = "") {
    return testing::Call(dev->URL(), dev->Pin(), method, path, body, token);
  }
  std::unique_ptr<DevServer> dev;
};

TEST_F(APITest, SignUpSignInAndAccountCheck) {
  auto terms = Call("GET", "/agent/v1/terms");
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->Status, 200);
  EXPECT_NE(terms->Body.find("\"version\":\"dev-1\""), std::string::npos);

  auto up = Call("POST", "/get-help/signup",
                 R"({"name":"Ann","email":"ann@example.test","phone":"555","company":"Acme","password":"secret-pass"})");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Status, 200) << up->Body;
  auto twice = Call("POST", "/get-help/signup", R"({"name":"Ann","email":"ANN@example.test","password":"other-pass"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Status, 409);

  auto bad = Call("POST", "/agent/v1/client/login", R"({"email":"ann@example.test","password":"nope","label":"PC1"})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Status, 401);
  EXPECT_EQ(bad->Body, R"({"error":{"code":"bad_login","message":"Wrong e-mail address or password."}})");

  auto token = testing::SignIn(dev->URL(), dev->Pin(), "ann@example.test", "secret-pass", "/agent/v1/client/login");
  ASSERT_TRUE(token) << token.err().Text();
  auto me = Call("GET", "/agent/v1/client/me", "", *token);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->Status, 200);
  EXPECT_EQ(me->Body, R"({"account":{"name":"Ann","email":"ann@example.test","phone":"555","company":"Acme"}})");
  auto stranger = Call("GET", "/agent/v1/client/me", "", "made-up");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->Status, 401);

  // A customer is no technician: the console refuses the same credentials, and the
  // customer's token opens no console socket.
  auto console = Call("POST", "/console/api/login", R"({"email":"ann@example.test","password":"secret-pass"})");
  ASSERT_TRUE(console);
  EXPECT_EQ(console->Status, 401);
  auto c = testing::ConsoleClient::Connect(dev->URL(), dev->Pin(), *token);
  EXPECT_FALSE(c);
  auto code = Call("POST", "/console/api/code", "", *token);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->Status, 401);
}

TEST_F(APITest, ServesTheConsolePagesAndNothingElse) {
  auto page = Call("GET", "/console/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Status, 200);
  EXPECT_NE(page->Body.find("<title>Technician console</title>"), std::string::npos);
  auto signup = Call("GET", "/get-help?tab=signup");
  ASSERT_TRUE(signup);
  EXPECT_EQ(signup->Status, 200);
  for (const char* path : {"/console/../accounts.json", "/console/%2e%2e/pin", "/console/.hidden", "/console/a/b.js",
                           "/pin", "/accounts.json", "/console/nothing.js"}) {
    SCOPED_TRACE(path);
    auto r = Call("GET", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 404);
  }
  auto wrongMethod = Call("POST", "/agent/v1/terms", "{}");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->Status, 405);
}

// Sign-up takes JSON only; wrong passwords are answered, then held back with a growing
// wait per account and address, the right one too until the wait is over.
TEST_F(APITest, SignInBacksOffAndSignUpTakesOnlyJSON) {
  using namespace std::chrono_literals;
  auto tls = net::TLSConfig({dev->Pin()});
  auto url = net::ParseURL(dev->URL() + "/get-help/signup");
  ASSERT_TRUE(tls && url);
  net::Request form{"POST", *url, {{"Content-Type", "text/plain"}},
                    R"({"name":"Eve","email":"eve@example.test","password":"secret-pass"})"};
  auto plain = net::HTTPClient(*tls, 30s).Do(base::Background(), form, 1 << 20);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Status, 415) << plain->Body;
  auto up = Call("POST", "/get-help/signup", R"({"name":"Bob","email":"bob@example.test","password":"secret-pass"})");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->Status, 200) << up->Body;

  const std::string wrong = R"({"email":"bob@example.test","password":"nope-nope"})";
  for (int i = 0; i < 6; ++i) {
    auto r = Call("POST", "/agent/v1/client/login", wrong);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 401) << "attempt " << i + 1;
  }
  auto held = Call("POST", "/agent/v1/client/login", R"({"email":"bob@example.test","password":"secret-pass"})");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Status, 429) << held->Body;
  EXPECT_NE(held->Body.find("rate_limited"), std::string::npos);
  std::this_thread::sleep_for(1100ms);
  auto token = testing::SignIn(dev->URL(), dev->Pin(), "bob@example.test", "secret-pass", "/agent/v1/client/login");
  EXPECT_TRUE(token) << token.err().Text();
}

}  // namespace
}  // namespace zelk::devserver
