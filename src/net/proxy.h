// The proxy for a connection, from the standard variables HTTPS_PROXY and NO_PROXY
// (upper case first, then lower case). The system's own proxy settings are not consulted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "net/url.h"

namespace zelk::net {

struct Proxy {
  std::string Host;
  uint16_t Port = 0;
  std::string Authorization;  // "Basic …" when the proxy URL carries credentials; never logged

  std::string HostPort() const;
};

// The value of an environment variable, empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string OSEnv(const char* name);

// The proxy that a connection to target goes through, or none. NO_PROXY lists host names
// (matching the name and its subdomains; a leading "." matches subdomains only), IP
// addresses, CIDR ranges and "*", each optionally with a port. Only http:// proxies are
// supported; a proxy value without a scheme means http://.
base::Result<std::optional<Proxy>> ProxyFor(const URL& target, const EnvLookup& env = OSEnv);

}  // namespace zelk::net
