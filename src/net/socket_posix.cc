#include <fcntl.h>

#include "net/conn.h"

namespace zelk::net::detail {

void NoInherit(asio::ip::tcp::socket& s) {
  int fd = s.native_handle();
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace zelk::net::detail
