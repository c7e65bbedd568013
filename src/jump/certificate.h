// The device certificate (device.crt): the client certificate that the server
// issued for this computer's key at enrollment.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "client/client.h"

namespace zelk::jump {

extern const base::Error ErrBadCertificate;   // "bad device certificate"
extern const base::Error ErrCertificateKey;   // "device certificate does not match this computer's key; reinstall"

// Checks certificate text (PEM) against the 64-byte device key: its first PEM block must
// be an X.509 certificate for the key's public half. Returns the client certificate
// (that block, re-encoded as PEM, and the key).
base::Result<client::ClientCertificate> checkCertificate(std::string_view pem, const std::string& key);

// Reads device.crt in dir and checks it as checkCertificate does.
base::Result<client::ClientCertificate> Certificate(const std::string& dir, const std::string& key);

}  // namespace zelk::jump
