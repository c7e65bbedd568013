// Enrollment: the device key is registered with the provider under an install code,
// and the client certificate the server issues for it is stored with the enrollment.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "jump/config.h"

namespace zelk::jump {

struct EnrollOptions {
  std::string ServerURL;
  std::vector<std::string> Pins;
  std::string Dir;    // the data folder
  std::string Token;  // the install code
  bool Unattended = false;
  std::string TermsVersion;
  std::string Key;  // the 64-byte Ed25519 device key
  std::string Hostname;
  std::string OSVersion;
  std::string AgentVersion;
};

// POSTs the signed request to "/agent/v1/enroll" (30 s, pinned TLS, the environment's
// proxy). On success device.crt and jump.json are on disk. The certificate is checked
// against the device key before it replaces device.crt, so a failed enrollment leaves
// an earlier working one as it was.
base::Result<Config> Enroll(const base::Context& ctx, const EnrollOptions& opts);

}  // namespace zelk::jump
