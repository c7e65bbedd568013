#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include "net/conn.h"

namespace zelk::net::detail {

void NoInherit(asio::ip::tcp::socket& s) {
  int fd = s.native_handle();
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void LimitUnsent(asio::ip::tcp::socket& s) {
#if defined(TCP_NOTSENT_LOWAT)
  int lowat = kKernelUnsent;
  (void)::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
#else
  (void)s;
#endif
}

uint64_t KernelUnsent(asio::ip::tcp::socket& s) {
#if defined(SIOCOUTQNSD)
  int n = 0;
  if (::ioctl(s.native_handle(), SIOCOUTQNSD, &n) == 0 && n > 0) return static_cast<uint64_t>(n);
#else
  (void)s;
#endif
  return 0;
}

}  // namespace zelk::net::detail
