// Keys and X.509 certificates made on the fly for tests, with the OpenSSL API.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testutil {

struct Key {
  std::shared_ptr<EVP_PKEY> pkey;

  std::string PEM() const;  // PKCS#8 private key
  // Standard Base64 of SHA-256 over the DER SubjectPublicKeyInfo.
  std::string Pin() const;
  // Ed25519 keys only: the 64-byte private key, seed then public half.
  std::string Ed25519Private() const;
};

Key NewECKey();  // P-256
Key NewEd25519Key();

struct CertOptions {
  std::string CommonName = "zelk-test.invalid";
  std::vector<std::string> DNSNames = {};
  // Offsets from now.
  std::chrono::seconds NotBefore = -std::chrono::hours(1);
  std::chrono::seconds NotAfter = std::chrono::hours(24);
  // Extended key usages by short name ("serverAuth", "clientAuth", "anyExtendedKeyUsage",
  // "codeSigning", …); no value leaves the extension out.
  std::optional<std::vector<std::string>> ExtKeyUsage = {};
  bool CA = false;
};

struct Cert {
  std::shared_ptr<X509> x509;

  std::string PEM() const;
  std::string DER() const;
};

// A certificate for subject's key, signed by signer: self-signed when issuer is null
// (signer is then the subject's own key).
Cert IssueCert(const CertOptions& opts, const Key& subject, const Cert* issuer, const Key& signer);

// A self-signed P-256 server certificate and its key, for servers that need nothing special.
struct Identity {
  Key key;
  Cert cert;
};
Identity NewServerIdentity(const CertOptions& opts = {});

}  // namespace zelk::testutil
