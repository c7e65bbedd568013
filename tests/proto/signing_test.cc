#include "proto/signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <limits>

#include "base/base64.h"

namespace zelk::proto {
namespace {

std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Verifies with OpenSSL directly, from the Base64 texts as they travel.
bool OpenSSLVerify(const std::string& public_key_b64, const std::string& message, const std::string& sig_b64) {
  auto pub = base::Base64Decode(public_key_b64);
  auto sig = base::Base64Decode(sig_b64);
  if (!pub || !sig) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(pub->data()), pub->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

Hello ExampleHello() {
  Hello h;
  h.Hostname = "PC1";
  h.OS = "windows";
  h.Timestamp = 42;
  h.TermsVersion = "v3";
  h.Request = Intake{.AccountToken = "not covered", .Name = "Ann", .Company = "not covered", .Type = "Printer"};
  h.AgentVersion = "not covered";
  return h;
}

TEST(Signing, HelloBytes) {
  Hello h = ExampleHello();
  EXPECT_EQ(HelloSigningBytes(h), "zelk-hello-v1|PC1|windows|||42|terms|v3|request||Ann|Printer");

  h.Request.reset();
  h.TermsVersion.clear();
  EXPECT_EQ(HelloSigningBytes(h), "zelk-hello-v1|PC1|windows|||42");

  h.Hostname = "a|b";  // no escaping of any field
  h.Code = "123456";
  h.ResumeSID = "sid";
  h.Timestamp = -5;
  EXPECT_EQ(HelloSigningBytes(h), "zelk-hello-v1|a|b|windows|123456|sid|-5");
}

TEST(Signing, EnrollBytes) {
  EnrollRequest r{.Token = "ABCDE_code", .Hostname = "PC1", .OS = "windows", .OSVersion = "not covered",
                  .Unattended = true, .TermsVersion = "v3", .Timestamp = 42};
  EXPECT_EQ(EnrollSigningBytes(r), "zelk-enroll-v1|ABCDE_code|PC1|windows|unattended|v3|42");
  r.Unattended = false;
  r.TermsVersion.clear();
  EXPECT_EQ(EnrollSigningBytes(r), "zelk-enroll-v1|ABCDE_code|PC1|windows|attended||42");
}

TEST(Signing, Itoa) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-1, "-1"},
               {1000, "1000"},
               {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
               {std::numeric_limits<int64_t>::min(), "-9223372036854775808"}};
  for (const auto& c : cases) EXPECT_EQ(itoa(c.n), c.want);
}

// RFC 8032, section 7.1, test 1: fixed seed, empty message.
TEST(Signing, RFC8032Vector1) {
  auto key = PrivateKeyFromSeed(Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->substr(32), Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  auto sig = Sign(*key, "");
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(*sig, Hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd"
                      "25bf5f0595bbe24655141438e7a100b"));
}

TEST(Signing, SignedHelloAndEnrollmentVerifyWithOpenSSL) {
  auto key = NewPrivateKey();
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key->size(), 64u);

  Hello h = ExampleHello();
  ASSERT_FALSE(SignHello(h, *key));
  EXPECT_EQ(h.PublicKey.size(), 44u);
  EXPECT_EQ(h.Signature.size(), 88u);
  EXPECT_EQ(*base::Base64Decode(h.PublicKey), key->substr(32));
  EXPECT_TRUE(OpenSSLVerify(h.PublicKey, "zelk-hello-v1|PC1|windows|||42|terms|v3|request||Ann|Printer", h.Signature));
  EXPECT_FALSE(OpenSSLVerify(h.PublicKey, "zelk-hello-v1|PC1|windows|||43|terms|v3|request||Ann|Printer", h.Signature));

  EnrollRequest r{.Token = "ABCDE_x", .Hostname = "PC1", .OS = "windows", .Unattended = true, .TermsVersion = "v3",
                  .Timestamp = 42};
  ASSERT_FALSE(SignEnroll(r, *key));
  EXPECT_EQ(r.PublicKey, h.PublicKey);
  EXPECT_TRUE(OpenSSLVerify(r.PublicKey, "zelk-enroll-v1|ABCDE_x|PC1|windows|unattended|v3|42", r.Signature));
}

TEST(Signing, NewKeysDiffer) {
  auto a = NewPrivateKey(), b = NewPrivateKey();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*PrivateKeyFromSeed(a->substr(0, 32)), *a);
}

TEST(Signing, BadKeysFail) {
  EXPECT_EQ(PrivateKeyFromSeed(std::string(31, 'x')).err().Text(), "ed25519: seed must be 32 bytes");
  EXPECT_EQ(Sign(std::string(63, 'x'), "m").err().Text(), "ed25519: private key must be 64 bytes");
  EXPECT_EQ(PublicKeyBase64(std::string(32, 'x')).err().Text(), "ed25519: private key must be 64 bytes");
  auto key = PrivateKeyFromSeed(std::string(32, 'x'));
  ASSERT_TRUE(key.ok());
  std::string mismatched = *key;
  mismatched[40] ^= 1;
  EXPECT_EQ(Sign(mismatched, "m").err().Text(), "ed25519: public key does not belong to the seed");
  Hello h;
  EXPECT_TRUE(SignHello(h, mismatched));
}

}  // namespace
}  // namespace zelk::proto
