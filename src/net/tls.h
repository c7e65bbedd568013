// The pinned TLS configuration of every connection to the provider: TLS 1.3 at
// least, no certificate authorities and no host-name check; the server's first
// certificate must carry a pinned key, be at most one day past its expiry and be
// meant for servers.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelk::net {

extern const base::Error ErrNoPins;  // "no server certificate pins configured"
// Failures of the check after the handshake; a connection that fails it carries one of these.
extern const base::Error ErrNoServerCert;        // "server presented no certificate"
extern const base::Error ErrKeyNotPinned;        // "server certificate does not match pinned key; refusing to connect"
extern const base::Error ErrServerCertUnusable;  // "pinned server certificate is expired or not a server certificate"

namespace detail {
struct TLSState;
struct TLSAccess;
}  // namespace detail

// A value: copies share the pins; SetClientCert changes only this copy.
class TLSClientConfig {
 public:
  // Each pin exactly as given (no trimming or case folding).
  const std::set<std::string>& Pins() const;

  // Makes certificate (PEM, its first CERTIFICATE block; or DER) with key the only client
  // certificate. key is Ed25519: the 64-byte private key (seed, then public half) or the 32-byte seed.
  base::Error SetClientCert(std::string_view certificate, std::string_view key);
  bool HasClientCert() const;

 private:
  explicit TLSClientConfig(std::shared_ptr<const detail::TLSState> s) : s_(std::move(s)) {}
  friend base::Result<TLSClientConfig> TLSConfig(const std::vector<std::string>& pins);
  friend struct detail::TLSAccess;
  std::shared_ptr<const detail::TLSState> s_;
};

// The pinned configuration; ErrNoPins when the list is empty.
base::Result<TLSClientConfig> TLSConfig(const std::vector<std::string>& pins);

// True when the certificate's extended-key-usage list holds server authentication or any-purpose.
bool hasServerAuth(X509* cert);

// The pin of a certificate (PEM or DER): standard Base64 of SHA-256 over its DER SubjectPublicKeyInfo.
base::Result<std::string> CertificatePin(std::string_view certificate);

}  // namespace zelk::net
