#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "base/wide.h"
#include "sysinfo/sysinfo.h"

namespace zelk::sysinfo {

namespace {

std::string Narrow(const wchar_t* w) { return w ? base::Narrow(w) : std::string(); }

std::string AddrText(const SOCKET_ADDRESS& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.lpSockaddr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a.lpSockaddr)->sin_addr, buf, sizeof buf);
  } else if (a.lpSockaddr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a.lpSockaddr)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace

std::vector<proto::NetIface> interfaces() {
  std::vector<proto::NetIface> out;
  ULONG size = 15000;
  std::vector<char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; tries++) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    proto::NetIface nif;
    nif.Name = Narrow(a->FriendlyName);
    static const char* hex = "0123456789abcdef";
    for (ULONG i = 0; i < a->PhysicalAddressLength; i++) {
      if (i) nif.MAC += ':';
      nif.MAC += hex[a->PhysicalAddress[i] >> 4];
      nif.MAC += hex[a->PhysicalAddress[i] & 15];
    }
    nif.Up = a->OperStatus == IfOperStatusUp;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      nif.Addrs.push_back(AddrText(u->Address) + "/" + std::to_string(u->OnLinkPrefixLength));
    }
    for (auto* any = a->FirstAnycastAddress; any; any = any->Next) nif.Addrs.push_back(AddrText(any->Address));
    if (!nif.Addrs.empty() || nif.Up) out.push_back(std::move(nif));
  }
  return out;
}

}  // namespace zelk::sysinfo
