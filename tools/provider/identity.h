// The server's TLS identity: a key and a self-signed certificate that agents pin by
// the SHA-256 of its public key.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::provider {

struct TLSIdentity {
  std::string CertPEM;
  std::string KeyPEM;  // PKCS#8
};

// A fresh P-256 key with a self-signed certificate for "localhost" and 127.0.0.1,
// valid from an hour ago for a year, meant for TLS servers only.
base::Result<TLSIdentity> NewSelfSignedIdentity();

// Standard Base64 of SHA-256 over the certificate's DER SubjectPublicKeyInfo: the
// value agents are given as their pin.
base::Result<std::string> CertificatePin(std::string_view certPEM);

}  // namespace zelk::provider
