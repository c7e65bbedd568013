// The pin of a certificate checked against the openssl command line, run as a child
// process (POSIX only: it needs a shell and the openssl program).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "net/tls.h"
#include "testutil/certs.h"

namespace zelk::net {
namespace {

TEST(CertificatePin, MatchesOpenSSLCommandLine) {
  for (auto key : {testutil::NewECKey(), testutil::NewEd25519Key()}) {
    auto cert = testutil::IssueCert({}, key, nullptr, key);
    auto path = std::filesystem::temp_directory_path() / ("zelk-pin-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(path) << cert.PEM();
    std::string cmd = "openssl x509 -pubkey -noout -in '" + path.string() +
                      "' | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0);
    std::filesystem::remove(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();

    ASSERT_EQ(out.size(), 44u);
    auto pem = CertificatePin(cert.PEM());
    ASSERT_TRUE(pem.ok());
    EXPECT_EQ(*pem, out);
    auto der = CertificatePin(cert.DER());
    ASSERT_TRUE(der.ok());
    EXPECT_EQ(*der, out);
    EXPECT_EQ(key.Pin(), out);
  }
  EXPECT_FALSE(CertificatePin("not a certificate").ok());
}

}  // namespace
}  // namespace zelk::net
