// The certificate, the pin and the hello signature checked with the openssl command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "provider/hello.h"
#include "provider/identity.h"
#include "provider/server.h"

namespace zelk::provider {
namespace {

// Runs a shell command in dir; its standard output without the final line end, or the
// failure. Output of a failed command is returned with a marker so tests show it.
std::string Shell(const std::filesystem::path& dir, const std::string& command) {
  std::string cmd = "cd '" + dir.string() + "' && (" + command + ") 2>&1";
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (status != 0) out = "FAILED (" + std::to_string(WEXITSTATUS(status)) + "): " + out;
  return out;
}

class OpenSSLCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelk-provider-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }

  std::filesystem::path dir;
};

TEST_F(OpenSSLCommand, AcceptsTheSelfSignedServerCertificateAndItsPin) {
  auto id = NewSelfSignedIdentity();
  ASSERT_TRUE(id) << id.err().Text();
  Write("cert.pem", id->CertPEM);
  Write("key.pem", id->KeyPEM);

  EXPECT_EQ(Shell(dir, "openssl verify -CAfile cert.pem -purpose sslserver cert.pem"), "cert.pem: OK");
  EXPECT_EQ(Shell(dir, "openssl x509 -in cert.pem -noout -subject"), "subject=CN = localhost");
  std::string text = Shell(dir, "openssl x509 -in cert.pem -noout -text");
  EXPECT_NE(text.find("TLS Web Server Authentication"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:localhost, IP Address:127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
  // The key belongs to the certificate.
  EXPECT_EQ(Shell(dir, "openssl pkey -in key.pem -pubout"), Shell(dir, "openssl x509 -in cert.pem -noout -pubkey"));

  auto pin = CertificatePin(id->CertPEM);
  ASSERT_TRUE(pin) << pin.err().Text();
  EXPECT_EQ(*pin, Shell(dir,
                      "openssl x509 -in cert.pem -noout -pubkey | openssl pkey -pubin -outform DER"
                      " | openssl dgst -sha256 -binary | openssl base64 -A"));
}

TEST_F(OpenSSLCommand, HelloSignedByOpenSSLVerifies) {
  // The example hello: PC1 on windows, no code or resume id, time stamp 42, terms v3,
  // a request by Ann of type Printer.
  Write("msg", "zelk-hello-v1|PC1|windows|||42|terms|v3|request||Ann|Printer");
  ASSERT_EQ(Shell(dir, "openssl genpkey -algorithm ed25519 -out k.pem"), "");
  std::string pub = Shell(dir, "openssl pkey -in k.pem -pubout -outform DER | tail -c 32 | openssl base64 -A");
  std::string sig = Shell(dir, "openssl pkeyutl -sign -rawin -inkey k.pem -in msg | openssl base64 -A");
  ASSERT_EQ(pub.size(), 44u) << pub;
  ASSERT_EQ(sig.size(), 88u) << sig;

  proto::Hello h;
  h.Hostname = "PC1";
  h.OS = "windows";
  h.Timestamp = 42;
  h.TermsVersion = "v3";
  h.Request = proto::Intake{.Name = "Ann", .Type = "Printer"};
  h.PublicKey = pub;
  h.Signature = sig;
  base::Error err = VerifyHello(h);
  EXPECT_FALSE(err) << err.Text();
  h.Timestamp = 43;
  EXPECT_TRUE(VerifyHello(h));
}

TEST_F(OpenSSLCommand, ServerSpeaksTLS13Only) {
  auto server = Server::Start();
  ASSERT_TRUE(server) << server.err().Text();
  std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string((*server)->Port());
  std::string v13 = Shell(dir, connect + " -tls1_3 </dev/null");
  EXPECT_NE(v13.find("TLSv1.3"), std::string::npos) << v13;
  EXPECT_NE(v13.find("CN = localhost"), std::string::npos) << v13;
  std::string v12 = Shell(dir, connect + " -tls1_2 </dev/null");
  EXPECT_EQ(v12.rfind("FAILED", 0), 0u) << v12;
}

// A server that asks for client certificates (the presence socket needs them) still lets
// clients resume their TLS sessions: browsers do, on every new connection.
TEST_F(OpenSSLCommand, ResumesSessionsWhileAskingForClientCertificates) {
  ServerOptions opts;
  opts.AskClientCert = true;
  auto server = Server::Start(opts);
  ASSERT_TRUE(server) << server.err().Text();
  (*server)->OnRequest([](const HTTPRequest&) { return JSONResponse(200, "{}"); });
  std::string request = "(printf 'GET /x HTTP/1.1\\r\\nHost: h\\r\\n\\r\\n'; sleep 1) | openssl s_client -connect 127.0.0.1:" +
                        std::to_string((*server)->Port());
  std::string first = Shell(dir, request + " -sess_out sess.pem");
  EXPECT_NE(first.find("New, TLSv1.3"), std::string::npos) << first;
  std::string again = Shell(dir, request + " -sess_in sess.pem");
  EXPECT_NE(again.find("Reused, TLSv1.3"), std::string::npos) << again;
  EXPECT_NE(again.find("HTTP/1.1 200"), std::string::npos) << again;
}

}  // namespace
}  // namespace zelk::provider
