// URLs of the provider's endpoints: one parser and one way to put an endpoint
// path under a server URL, used for API calls, the terms and both sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelk::net {

extern const base::Error ErrNotHTTPS;  // "server URL must be https://"

struct URL {
  std::string Scheme;    // lower case
  std::string Userinfo;  // as written (percent-encoded); empty when absent
  std::string Host;      // without the brackets of an IPv6 literal
  uint16_t Port = 0;     // 0 when the URL names none
  std::string Path;      // as written (percent-encoded)
  std::optional<std::string> Query;     // after "?"
  std::optional<std::string> Fragment;  // after "#"

  // The port to connect to: the given one, else the scheme's default (443 for https and wss, 80 for http and ws).
  uint16_t EffectivePort() const;
  // host:port for dialing and CONNECT, IPv6 literals bracketed.
  std::string HostPort() const;
  // The Host header: host, with ":port" only when a port was written and differs from the default.
  std::string HostHeader() const;
  // The request target: the path ("/" when empty) and the query.
  std::string Target() const;
  // The URL as text; userinfo is left out so the text can go into errors and logs.
  std::string Redacted() const;
};

// Parses scheme "://" authority [path] ["?" query] ["#" fragment]. Refuses a missing
// host, a bad port, bad percent escapes, and spaces or control characters anywhere.
std::optional<URL> ParseURL(std::string_view text);

// base with its path cut of every trailing "/" and followed by path; the query
// stays after the new path and the fragment is dropped (it is never sent).
URL WithEndpoint(URL base, std::string_view path);

// The endpoint under a server URL, which must be https (letter case ignored):
// otherwise ErrNotHTTPS.
base::Result<URL> EndpointURL(std::string_view serverURL, std::string_view path);

}  // namespace zelk::net
