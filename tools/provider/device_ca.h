// The provider's certificate authority for enrolled devices: it issues X.509 client
// certificates for the devices' Ed25519 keys and checks them when a device connects.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::provider {

// What a checked device certificate says.
struct DeviceIdentity {
  std::string DeviceID;   // the subject's common name
  std::string PublicKey;  // the device's Ed25519 public key, standard Base64
  std::string NotAfter;   // RFC 3339, UTC
  std::string Serial;     // the certificate's serial number in hex
};

class DeviceCA {
 public:
  // A fresh Ed25519 CA key with a self-signed certificate valid for ten years.
  static base::Result<DeviceCA> New();

  // A CA kept from an earlier run: its certificate and its key (PKCS#8 PEM, KeyPEM).
  static base::Result<DeviceCA> FromPEM(std::string_view certPEM, std::string_view keyPEM);

  const std::string& CertPEM() const;
  std::string KeyPEM() const;

  // A certificate (PEM) for the 32-byte Ed25519 public key, named deviceID, valid from an
  // hour ago for the given time, for TLS client authentication.
  base::Result<std::string> Issue(std::string_view publicKey, const std::string& deviceID,
                                  std::chrono::hours valid = std::chrono::hours(24 * 365)) const;

  // The certificate (PEM) was issued by this CA, is valid now and carries an Ed25519 key.
  base::Result<DeviceIdentity> Check(std::string_view certPEM) const;

 private:
  struct State;
  explicit DeviceCA(std::shared_ptr<const State> s) : s_(std::move(s)) {}
  std::shared_ptr<const State> s_;
};

}  // namespace zelk::provider
