#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>

#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {

namespace {

int PrefixLength(const sockaddr* mask) {
  if (!mask) return 0;
  const unsigned char* bytes = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; i++) bits += std::popcount(static_cast<unsigned>(bytes[i]));
  return bits;
}

}  // namespace

std::vector<proto::NetIface> interfaces() {
  std::vector<proto::NetIface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  // getifaddrs gives one record per address; gather them per interface in
  // the order the interfaces first appear.
  auto find = [&](const char* name) -> proto::NetIface* {
    for (auto& nif : out) {
      if (nif.Name == name) return &nif;
    }
    return nullptr;
  };
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    proto::NetIface* nif = find(a->ifa_name);
    if (!nif) {
      out.push_back(proto::NetIface{a->ifa_name, "", {}, (a->ifa_flags & IFF_UP) != 0});
      nif = &out.back();
    }
    if (!a->ifa_addr) continue;
    int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      static const char* hex = "0123456789abcdef";
      std::string mac;
      for (int i = 0; i < ll->sll_halen; i++) {
        if (i) mac += ':';
        mac += hex[ll->sll_addr[i] >> 4];
        mac += hex[ll->sll_addr[i] & 15];
      }
      bool zero = mac.find_first_not_of("0:") == std::string::npos;
      if (!zero) nif->MAC = mac;
    } else if (family == AF_INET || family == AF_INET6) {
      char buf[INET6_ADDRSTRLEN] = {};
      const void* addr = family == AF_INET
                             ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
                             : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
      if (::inet_ntop(family, addr, buf, sizeof buf)) {
        nif->Addrs.push_back(std::string(buf) + "/" + std::to_string(PrefixLength(a->ifa_netmask)));
      }
    }
  }
  ::freeifaddrs(list);
  std::erase_if(out, [](const proto::NetIface& n) { return n.Addrs.empty() && !n.Up; });
  return out;
}

}  // namespace zelk::sysinfo
