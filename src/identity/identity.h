// The data folder and the device's Ed25519 key.
#pragma once

#include <string>

#include "base/error.h"

namespace zelk::identity {

extern const base::Error ErrCorruptKey;  // "identity: corrupt agent.key"

// The per-user data folder (not created here).
base::Result<std::string> Dir();

// The 64-byte private key (seed then public key) kept in dir/agent.key; made
// on first use. A damaged key file is never repaired or replaced.
base::Result<std::string> LoadOrCreate(const std::string& dir);

}  // namespace zelk::identity
