#include "screen/ice_servers.h"

#include <cctype>
#include <charconv>

namespace zelk::screen {

namespace {

bool hostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// "host[:port]" with a DNS name, an IPv4 address or a bracketed IPv6 address. Only plain
// characters are let through: the text becomes part of a URI whose user part holds the credential.
bool validHostPort(std::string_view hp) {
  std::string_view port;
  if (!hp.empty() && hp.front() == '[') {
    size_t close = hp.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : hp.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    std::string_view rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    size_t colon = hp.find(':');
    std::string_view host = hp.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
      if (!hostChar(c)) return false;
    }
    if (colon != std::string_view::npos) {
      port = hp.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (!port.empty()) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535) return false;
  }
  return true;
}

base::Error invalid(const std::string& url) { return base::NewError("invalid ICE server URL \"" + url + "\""); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// One URL into out: the reason when it cannot be used.
base::Error addURL(const proto::ICEServer& server, const std::string& url, StackICEServers& out) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return invalid(url);
  std::string scheme = lower(std::string_view(url).substr(0, colon));
  std::string_view rest = std::string_view(url).substr(colon + 1);
  std::string_view query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!validHostPort(rest)) return invalid(url);
  if (scheme == "stun" || scheme == "stuns") {
    if (!query.empty()) return invalid(url);
    if (scheme == "stuns") return base::NewError("STUN over TLS is not supported: \"" + url + "\"");
    if (out.Stun.empty()) out.Stun = "stun://" + std::string(rest);
  } else if (scheme == "turn" || scheme == "turns") {
    std::string q = lower(query);
    if (!q.empty() && q != "transport=udp" && q != "transport=tcp") return invalid(url);
    if (server.Username.empty() || server.Credential.empty())
      return base::NewError("TURN server \"" + url + "\" needs a username and a credential");
    std::string uri = scheme + "://" + PercentEncode(server.Username) + ":" + PercentEncode(server.Credential) +
                      "@" + std::string(rest);
    if (!q.empty()) uri += "?" + q;
    out.Turn.push_back(std::move(uri));
  } else {
    return base::NewError("unsupported ICE server URL scheme \"" + scheme + "\"");
  }
  return {};
}

}  // namespace

base::Result<StackICEServers> ToStackICEServers(const std::vector<proto::ICEServer>& servers) {
  StackICEServers out;
  bool given = false;
  for (const auto& server : servers) {
    for (const auto& url : server.URLs) {
      given = true;
      if (base::Error err = addURL(server, url, out)) out.Skipped.push_back(err.Text());
    }
  }
  if (given && out.Stun.empty() && out.Turn.empty())
    return base::NewError("no usable ICE server: " + out.Skipped.front());
  return out;
}

}  // namespace zelk::screen
