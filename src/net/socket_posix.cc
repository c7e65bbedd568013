#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/conn.h"
#include "net/tcp_backlog.h"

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

uint64_t KernelBacklog(asio::ip::tcp::socket& s) { return TCPBacklog(s.native_handle()); }

}  // namespace zelk::net::detail
