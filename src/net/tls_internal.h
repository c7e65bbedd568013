// The pinned TLS configuration applied to one OpenSSL connection object; used by
// the HTTPS and WebSocket clients of this module.
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "base/error.h"
#include "net/tls.h"

namespace zelk::net::detail {

// A new client connection object configured from cfg; the caller owns it. sniHost names the
// server in the handshake (leave it empty for an IP address).
base::Result<SSL*> NewPinnedSSL(const TLSClientConfig& cfg, const std::string& sniHost);

// The error of a handshake that failed with libraryText: the pin check's own error when it
// refused the server, else "tls handshake: " + libraryText.
base::Error HandshakeError(SSL* ssl, const std::string& libraryText);

// After a completed handshake: ErrNoServerCert when the server presented no certificate.
base::Error CheckHandshake(SSL* ssl);

}  // namespace zelk::net::detail
