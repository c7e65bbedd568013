// Enrollment against the provider's endpoint over real TLS; certificates checked with
// OpenSSL's command line (on Linux, where it is at hand).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/fsutil.h"
#include "jump/certificate.h"
#include "jump/config.h"
#include "jump/fixture.h"
#include "net/tls.h"

namespace zelk::jump {
namespace {

std::string Read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

#ifndef _WIN32
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}
#endif

TEST_F(Provider, EnrollStoresACertificateForThisKey) {
  auto c = Enroll(base::Background(), options("  ZELKIN_1234\r\n"));
  ASSERT_TRUE(c.ok()) << c.err().Text();
  auto sent = enroll_->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Token, kToken);  // trimmed
  EXPECT_EQ(sent[0].Hostname, "desk-7");
  EXPECT_TRUE(sent[0].Unattended);
  EXPECT_EQ(sent[0].TermsVersion, "v1");

  EXPECT_EQ(c->CustomerName, "Acme Ltd");
  EXPECT_EQ(c->JumpURL, server_->URL());
  EXPECT_FALSE(c->NotAfter.empty());
  EXPECT_EQ(c->DeviceID, enroll_->DeviceFor(sent[0].PublicKey));

#ifndef _WIN32
  // Independently: the CA signed it, and it carries this computer's public key.
  std::ofstream(dir_ / "ca.pem") << ca_->CertPEM();
  std::string crt = (dir_ / "device.crt").string();
  EXPECT_NE(Shell("openssl verify -CAfile " + (dir_ / "ca.pem").string() + " " + crt).find(": OK"), std::string::npos);
  std::string pub = Shell("openssl x509 -in " + crt + " -noout -pubkey | openssl pkey -pubin -outform DER | tail -c 32 | base64");
  EXPECT_EQ(pub.substr(0, 44), base::Base64Encode(key_.substr(32)));
#endif

  // jump.json: whole, owner only, two-space indentation, every key.
  std::string json = Read(dir_ / "jump.json");
  EXPECT_EQ(json.rfind("{\n  \"device_id\": ", 0), 0u) << json;
  EXPECT_NE(json.find("\n  \"unattended\": true,\n  \"not_after\": "), std::string::npos) << json;
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "jump.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  auto loaded = Load(dir_.string());
  ASSERT_TRUE(loaded.ok()) << loaded.err().Text();
  EXPECT_EQ(loaded->DeviceID, c->DeviceID);
  EXPECT_EQ(loaded->JumpPins, std::vector<std::string>{server_->Pin()});
  EXPECT_TRUE(Certificate(dir_.string(), key_).ok());
}

TEST_F(Provider, EnrollFailuresNameTheServersReason) {
  struct Case {
    const char* name;
    provider::EnrollService::Mode mode;
    int status;
    std::string body, token, want;
  } cases[] = {
      {"empty 403", provider::EnrollService::Mode::kFixed, 403, "", kToken, "403 Forbidden"},
      {"message", provider::EnrollService::Mode::kFixed, 400, R"({"error":{"message":"install code used up"}})",
       kToken, "install code used up"},
      {"empty message", provider::EnrollService::Mode::kFixed, 502, R"({"error":{"message":""}})", kToken,
       "502 Bad Gateway"},
      {"not JSON", provider::EnrollService::Mode::kFixed, 500, "oops", kToken, "500 Internal Server Error"},
      {"unknown code", provider::EnrollService::Mode::kIssue, 0, "", "ZELKIN_nope", "invalid or expired install code"},
  };
  for (const auto& tc : cases) {
    enroll_->Answer(tc.mode, tc.status, tc.body);
    auto c = Enroll(base::Background(), options(tc.token));
    ASSERT_FALSE(c.ok()) << tc.name;
    EXPECT_EQ(c.err().Text(), tc.want) << tc.name;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "jump.json")) << tc.name;
  }
}

TEST_F(Provider, EnrollWithoutPinsSendsNothing) {
  auto o = options();
  o.Pins.clear();
  auto c = Enroll(base::Background(), o);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.err(), net::ErrNoPins));
  EXPECT_TRUE(enroll_->Requests().empty());
  EXPECT_TRUE(server_->Attempts().empty());
}

// A certificate for another key never replaces a working enrollment.
TEST_F(Provider, CertificateForAnotherKeyKeepsTheOldEnrollment) {
  ASSERT_TRUE(Enroll(base::Background(), options()).ok());
  std::string crt = Read(dir_ / "device.crt"), json = Read(dir_ / "jump.json");
  enroll_->Answer(provider::EnrollService::Mode::kOtherKey);
  auto o = options();
  o.Unattended = false;
  auto c = Enroll(base::Background(), o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.err().Text(), "device certificate does not match this computer's key; reinstall");
  EXPECT_EQ(Read(dir_ / "device.crt"), crt);
  EXPECT_EQ(Read(dir_ / "jump.json"), json);
  EXPECT_TRUE(Certificate(dir_.string(), key_).ok());
  EXPECT_TRUE(Load(dir_.string()).ok());
}

TEST_F(Provider, StoredFilesThatCannotServe) {
  auto write = [&](const char* name, const std::string& text) {
    ASSERT_FALSE(base::WriteFileAtomic(dir_ / name, text));
  };
  write("jump.json", R"({"device_id":"d1","customer_name":"A","jump_url":"https://x","jump_pins":[]})");
  auto c = Load(dir_.string());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.err().Text(), "incomplete enrollment; reinstall");
  write("jump.json", R"({"device_id":"","jump_url":"https://x","jump_pins":["p"]})");
  EXPECT_TRUE(base::Is(Load(dir_.string()).err(), ErrIncomplete));
  std::filesystem::remove(dir_ / "jump.json");
  EXPECT_TRUE(base::Is(Load(dir_.string()).err(), base::ErrNotExist));

  write("device.crt", "not a certificate\n");
  EXPECT_EQ(Certificate(dir_.string(), key_).err().Text(), "bad device certificate");
  write("device.crt", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n");
  auto bad = Certificate(dir_.string(), key_);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.err().Text(), "bad device certificate");  // the parse failure itself
  // The server's own certificate: a P-256 key, not this computer's.
  write("device.crt", server_->Identity().CertPEM);
  EXPECT_TRUE(base::Is(Certificate(dir_.string(), key_).err(), ErrCertificateKey));
}

}  // namespace
}  // namespace zelk::jump
