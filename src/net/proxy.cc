#include "net/proxy.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/base64.h"

namespace zelk::net {

namespace {

namespace ip = boost::asio::ip;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string firstSet(const EnvLookup& env, const char* upper, const char* lowerName) {
  std::string v = env(upper);
  return v.empty() ? env(lowerName) : v;
}

std::optional<ip::address> parseIP(std::string_view s) {
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

// "host:port" or "[v6]:port" into its parts; anything else is all host.
std::pair<std::string, std::string> splitHostPort(const std::string& s) {
  if (!s.empty() && s[0] == '[') {
    size_t close = s.find(']');
    if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == ':')
      return {s.substr(1, close - 1), s.substr(close + 2)};
    return {s, ""};
  }
  size_t colon = s.find(':');
  if (colon != std::string::npos && s.find(':', colon + 1) == std::string::npos)
    return {s.substr(0, colon), s.substr(colon + 1)};
  return {s, ""};
}

std::vector<unsigned char> addressBytes(const ip::address& a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) {
    auto b = ip::make_address_v4(ip::v4_mapped, v6).to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = v6.to_bytes();
  return {b.begin(), b.end()};
}

struct CIDR {
  std::vector<unsigned char> base;
  int bits = 0;
};

std::optional<CIDR> parseCIDR(std::string_view p) {
  size_t slash = p.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto base = parseIP(p.substr(0, slash));
  std::string_view bits = p.substr(slash + 1);
  if (!base || bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  CIDR c{addressBytes(*base), std::stoi(std::string(bits))};
  if (c.bits > static_cast<int>(c.base.size() * 8)) return std::nullopt;
  return c;
}

bool inCIDR(const ip::address& a, const CIDR& c) {
  auto have = addressBytes(a);
  if (have.size() != c.base.size()) return false;
  for (int i = 0; i < c.bits; i++) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((c.base[byte] >> bit) & 1) != ((have[byte] >> bit) & 1)) return false;
  }
  return true;
}

// True when NO_PROXY exempts host:port.
bool exempt(const std::string& noProxy, const std::string& hostIn, const std::string& port) {
  std::string host = lower(hostIn);
  auto hostIP = parseIP(host);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string p = lower(trim(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (p.empty()) continue;
    if (p == "*") return true;
    if (auto cidr = parseCIDR(p)) {
      if (hostIP && inCIDR(*hostIP, *cidr)) return true;
      continue;
    }
    auto [phost, pport] = splitHostPort(p);
    bool portOK = pport.empty() || pport == port;
    if (auto pip = parseIP(phost)) {
      if (hostIP && *hostIP == *pip && portOK) return true;
      continue;
    }
    if (phost.empty()) continue;
    if (phost.rfind("*.", 0) == 0) phost = phost.substr(1);
    bool matchHost = phost[0] != '.';
    if (matchHost) phost = "." + phost;
    bool nameOK = (host.size() >= phost.size() && host.compare(host.size() - phost.size(), phost.size(), phost) == 0) ||
                  (matchHost && host == phost.substr(1));
    if (nameOK && portOK) return true;
  }
  return false;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string Proxy::HostPort() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  return h + ":" + std::to_string(Port);
}

std::string OSEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

base::Result<std::optional<Proxy>> ProxyFor(const URL& target, const EnvLookup& env) {
  std::string value(trim(firstSet(env, "HTTPS_PROXY", "https_proxy")));
  if (value.empty()) return std::optional<Proxy>();
  if (exempt(firstSet(env, "NO_PROXY", "no_proxy"), target.Host, std::to_string(target.EffectivePort())))
    return std::optional<Proxy>();

  auto u = ParseURL(value.find("://") == std::string::npos ? "http://" + value : value);
  // The value may hold credentials, so errors never repeat it.
  if (!u) return base::NewError("invalid proxy address in HTTPS_PROXY");
  if (u->Scheme != "http") return base::NewError("proxy scheme \"" + u->Scheme + "\" is not supported");
  Proxy p;
  p.Host = u->Host;
  p.Port = u->EffectivePort();
  if (!u->Userinfo.empty()) {
    // The URL parser has checked every escape, so decoding cannot fail.
    size_t colon = u->Userinfo.find(':');
    std::string user = percentDecode(std::string_view(u->Userinfo).substr(0, colon));
    std::string pass = colon == std::string::npos ? "" : percentDecode(std::string_view(u->Userinfo).substr(colon + 1));
    p.Authorization = "Basic " + base::Base64Encode(user + ":" + pass);
  }
  return std::optional<Proxy>(std::move(p));
}

}  // namespace zelk::net
