#include "net/tcp_backlog.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace zelk::net::detail {

uint64_t TCPBacklog(int fd) {
  int unsent = 0, outq = 0;
  if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || ::ioctl(fd, SIOCOUTQ, &outq) != 0) return 0;
  const uint64_t notSent = unsent > 0 ? static_cast<uint64_t>(unsent) : 0;
  const double inFlight = outq > unsent ? static_cast<double>(outq - unsent) : 0;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
      len < offsetof(tcp_info, tcpi_delivery_rate) + sizeof info.tcpi_delivery_rate)
    return notSent;
  // The path holds the lowest round trip's worth at the rate bytes reach the peer.
  const double path = static_cast<double>(info.tcpi_delivery_rate) * info.tcpi_min_rtt / 1e6;
  return notSent + (inFlight > path ? static_cast<uint64_t>(inFlight - path) : 0);
}

}  // namespace zelk::net::detail
