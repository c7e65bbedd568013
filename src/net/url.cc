#include "net/url.h"

#include <algorithm>
#include <cctype>

namespace zelk::net {

const base::Error ErrNotHTTPS = base::NewError("server URL must be https://");

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// No spaces, control characters or characters that are never valid in a URL,
// and every "%" starts a two-digit escape.
bool cleanPart(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    }
  }
  return true;
}

uint16_t defaultPort(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return 0;
}

}  // namespace

uint16_t URL::EffectivePort() const { return Port != 0 ? Port : defaultPort(Scheme); }

std::string URL::HostPort() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return h + ":" + std::to_string(EffectivePort());
}

std::string URL::HostHeader() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  if (Port != 0 && Port != defaultPort(Scheme)) h += ":" + std::to_string(Port);
  return h;
}

std::string URL::Target() const {
  std::string t = Path.empty() ? "/" : Path;
  if (Query) t += "?" + *Query;
  return t;
}

std::string URL::Redacted() const {
  std::string s = Scheme + "://";
  s += Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  if (Port != 0) s += ":" + std::to_string(Port);
  s += Path;
  if (Query) s += "?" + *Query;
  if (Fragment) s += "#" + *Fragment;
  return s;
}

std::optional<URL> ParseURL(std::string_view text) {
  URL u;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = text.substr(sep + 3);

  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.Query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.Path = std::string(rest.substr(slash));

  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.Userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.Host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (u.Host.empty() || u.Host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return std::nullopt;
  } else {
    size_t colon = authority.rfind(':');
    u.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (u.Host.empty() || u.Host.find_first_of(":[]@") != std::string::npos) return std::nullopt;
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int p = std::stoi(std::string(port));
    if (p < 1 || p > 65535) return std::nullopt;
    u.Port = static_cast<uint16_t>(p);
  }
  if (!cleanPart(u.Userinfo) || !cleanPart(u.Host) || !cleanPart(u.Path) || (u.Query && !cleanPart(*u.Query)) ||
      (u.Fragment && !cleanPart(*u.Fragment)))
    return std::nullopt;
  return u;
}

URL WithEndpoint(URL base, std::string_view path) {
  while (!base.Path.empty() && base.Path.back() == '/') base.Path.pop_back();
  base.Path += path;
  base.Fragment.reset();
  return base;
}

base::Result<URL> EndpointURL(std::string_view serverURL, std::string_view path) {
  auto u = ParseURL(serverURL);
  if (!u || u->Scheme != "https") return ErrNotHTTPS;
  return WithEndpoint(std::move(*u), path);
}

}  // namespace zelk::net
