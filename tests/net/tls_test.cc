// The pinned TLS check against real TLS servers with generated certificates.
#include "net/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>

#include "base/context.h"
#include "net/https.h"
#include "testutil/certs.h"
#include "testutil/env.h"
#include "testutil/tls_server.h"

namespace zelk::net {
namespace {

using namespace std::chrono_literals;
using testutil::CertOptions;
using testutil::IssueCert;

class PinnedTLSTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.ClearProxies(); }

  // Serves "ok" with chainPEM and key, and fetches it with the given pins.
  base::Result<Response> fetch(const std::string& chainPEM, const testutil::Key& key, std::vector<std::string> pins,
                               int maxVersion = 0) {
    requests_ = 0;
    testutil::TLSServer server({chainPEM, key.PEM(), maxVersion, false}, testutil::ServeHTTP([this](const auto&) {
                                 requests_++;
                                 return testutil::MakeResponse(200, "ok", "text/plain");
                               }));
    auto cfg = TLSConfig(pins);
    if (!cfg.ok()) return cfg.err();
    HTTPClient client(*cfg, 10s);
    return client.Do(base::Background(), Request{"GET", *ParseURL(server.URL("/x")), {}, ""}, 1024);
  }

  testutil::ScopedEnv env_;
  std::atomic<int> requests_{0};
};

TEST_F(PinnedTLSTest, EmptyPinListIsRefusedBeforeAnyTraffic) {
  auto cfg = TLSConfig({});
  ASSERT_FALSE(cfg.ok());
  EXPECT_TRUE(base::Is(cfg.err(), ErrNoPins));
  EXPECT_EQ(cfg.err().Text(), "no server certificate pins configured");
}

TEST_F(PinnedTLSTest, LeafCases) {
  struct Case {
    const char* name;
    CertOptions opts;
    const base::Error* want;  // null: accepted
  } cases[] = {
      {"self-signed for another host name", {.CommonName = "elsewhere.test", .DNSNames = {"elsewhere.test"}}, nullptr},
      {"expired 23 hours ago", {.NotBefore = -48h, .NotAfter = -23h}, nullptr},
      {"expired 25 hours ago", {.NotBefore = -48h, .NotAfter = -25h}, &ErrServerCertUnusable},
      {"not valid before tomorrow", {.NotBefore = 24h, .NotAfter = 48h}, nullptr},
      {"client authentication only", {.ExtKeyUsage = std::vector<std::string>{"clientAuth"}}, &ErrServerCertUnusable},
      {"code signing only", {.ExtKeyUsage = std::vector<std::string>{"codeSigning"}}, &ErrServerCertUnusable},
      {"no extended key usage", {}, nullptr},
      {"any purpose", {.ExtKeyUsage = std::vector<std::string>{"anyExtendedKeyUsage"}}, nullptr},
      {"server and client", {.ExtKeyUsage = std::vector<std::string>{"clientAuth", "serverAuth"}}, nullptr},
      // An unrecognised usage alone is no list of usages.
      {"unrecognised usage only", {.ExtKeyUsage = std::vector<std::string>{"1.2.3.4.5"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = testutil::NewECKey();
    auto cert = IssueCert(c.opts, key, nullptr, key);
    auto res = fetch(cert.PEM(), key, {key.Pin()});
    if (c.want == nullptr) {
      ASSERT_TRUE(res.ok()) << res.err().Text();
      EXPECT_EQ(res->Body, "ok");
    } else {
      ASSERT_FALSE(res.ok());
      EXPECT_TRUE(base::Is(res.err(), *c.want)) << res.err().Text();
      EXPECT_NE(res.err().Text().find("pinned server certificate is expired or not a server certificate"),
                std::string::npos);
      EXPECT_EQ(requests_, 0);
    }
  }
}

TEST_F(PinnedTLSTest, OnlyTheLeafKeyCounts) {
  auto rootKey = testutil::NewECKey(), midKey = testutil::NewECKey(), leafKey = testutil::NewECKey();
  auto root = IssueCert({.CommonName = "root", .CA = true}, rootKey, nullptr, rootKey);
  auto mid = IssueCert({.CommonName = "intermediate", .CA = true}, midKey, &root, rootKey);
  auto leaf = IssueCert({.CommonName = "leaf", .ExtKeyUsage = std::vector<std::string>{"serverAuth"}}, leafKey, &mid,
                        midKey);
  std::string chain = leaf.PEM() + mid.PEM();

  for (const auto& pin : {midKey.Pin(), rootKey.Pin()}) {
    auto res = fetch(chain, leafKey, {pin});
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(base::Is(res.err(), ErrKeyNotPinned));
    EXPECT_NE(res.err().Text().find("server certificate does not match pinned key; refusing to connect"),
              std::string::npos)
        << res.err().Text();
    EXPECT_EQ(requests_, 0);
  }
  auto res = fetch(chain, leafKey, {"unrelated", leafKey.Pin()});
  ASSERT_TRUE(res.ok()) << res.err().Text();
}

TEST_F(PinnedTLSTest, PinsAreUsedExactlyAsGiven) {
  auto id = testutil::NewServerIdentity();
  std::string pin = id.key.Pin();
  for (const auto& almost : {pin + " ", " " + pin, pin.substr(0, 43)}) {
    auto res = fetch(id.cert.PEM(), id.key, {almost});
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(base::Is(res.err(), ErrKeyNotPinned)) << res.err().Text();
  }
}

TEST_F(PinnedTLSTest, ServerLimitedToTLS12IsRefused) {
  auto id = testutil::NewServerIdentity();
  auto res = fetch(id.cert.PEM(), id.key, {id.key.Pin()}, TLS1_2_VERSION);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.err().Text().find("tls handshake"), std::string::npos) << res.err().Text();
  EXPECT_FALSE(base::Is(res.err(), ErrKeyNotPinned));
  EXPECT_EQ(requests_, 0);
}

TEST_F(PinnedTLSTest, HasServerAuth) {
  struct Case {
    std::optional<std::vector<std::string>> eku;
    bool want;
  } cases[] = {
      {std::nullopt, false},
      {std::vector<std::string>{"serverAuth"}, true},
      {std::vector<std::string>{"anyExtendedKeyUsage"}, true},
      {std::vector<std::string>{"clientAuth", "serverAuth"}, true},
      {std::vector<std::string>{"clientAuth"}, false},
      {std::vector<std::string>{"emailProtection", "timeStamping"}, false},
  };
  auto key = testutil::NewECKey();
  for (const auto& c : cases) {
    auto cert = IssueCert({.ExtKeyUsage = c.eku}, key, nullptr, key);
    EXPECT_EQ(hasServerAuth(cert.x509.get()), c.want);
  }
}

TEST_F(PinnedTLSTest, ClientCertificateIsPresented) {
  auto id = testutil::NewServerIdentity();
  auto deviceKey = testutil::NewEd25519Key();
  auto deviceCert = IssueCert({.CommonName = "device", .ExtKeyUsage = std::vector<std::string>{"clientAuth"}},
                              deviceKey, nullptr, deviceKey);
  testutil::TLSServer server({id.cert.PEM(), id.key.PEM(), 0, true},
                             testutil::ServeHTTP([](const auto&) { return testutil::MakeResponse(204, ""); }));

  for (const auto& form : {deviceCert.PEM(), deviceCert.DER()}) {
    auto cfg = TLSConfig({id.key.Pin()});
    ASSERT_TRUE(cfg.ok());
    ASSERT_FALSE(cfg->SetClientCert(form, deviceKey.Ed25519Private()));
    EXPECT_TRUE(cfg->HasClientCert());
    HTTPClient client(*cfg, 10s);
    auto res = client.Do(base::Background(), {"GET", *ParseURL(server.URL("/")), {}, ""}, 100);
    ASSERT_TRUE(res.ok()) << res.err().Text();
    EXPECT_EQ(res->Status, 204);
  }
  // The seed alone serves as well.
  auto cfg = TLSConfig({id.key.Pin()});
  ASSERT_FALSE(cfg->SetClientCert(deviceCert.PEM(), deviceKey.Ed25519Private().substr(0, 32)));
  HTTPClient client(*cfg, 10s);
  ASSERT_TRUE(client.Do(base::Background(), {"GET", *ParseURL(server.URL("/")), {}, ""}, 100).ok());

  auto pins = server.ClientCertPins();
  ASSERT_EQ(pins.size(), 3u);
  for (const auto& p : pins) EXPECT_EQ(p, deviceKey.Pin());
}

TEST_F(PinnedTLSTest, ClientCertificateMistakes) {
  auto cfg = TLSConfig({"pin"});
  ASSERT_TRUE(cfg.ok());
  auto key = testutil::NewEd25519Key(), other = testutil::NewEd25519Key();
  auto cert = IssueCert({}, key, nullptr, key);
  EXPECT_EQ(cfg->SetClientCert(cert.PEM(), other.Ed25519Private()).Text(), "client certificate does not match its key");
  EXPECT_EQ(cfg->SetClientCert("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", key.Ed25519Private())
                .Text(),
            "bad client certificate");
  EXPECT_EQ(cfg->SetClientCert(cert.PEM(), "short").Text(), "client key must be an Ed25519 private key");
  // A 64-byte key whose second half is not its public key.
  std::string bad = key.Ed25519Private();
  bad[40] ^= 1;
  EXPECT_EQ(cfg->SetClientCert(cert.PEM(), bad).Text(), "client key must be an Ed25519 private key");
  EXPECT_FALSE(cfg->HasClientCert());
  // A copy made before SetClientCert keeps its own state.
  auto copy = *cfg;
  ASSERT_FALSE(cfg->SetClientCert(cert.DER(), key.Ed25519Private()));
  EXPECT_TRUE(cfg->HasClientCert());
  EXPECT_FALSE(copy.HasClientCert());
}

}  // namespace
}  // namespace zelk::net
