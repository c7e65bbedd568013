#include <winsock2.h>
#include <windows.h>

#include "net/conn.h"

namespace zelk::net::detail {

void NoInherit(asio::ip::tcp::socket& s) {
  SOCKET sock = s.native_handle();
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

// Windows sizes a connection's send buffer by itself (dynamic send buffering)
// to about its ideal send backlog, the bytes one round trip carries; setting
// SO_SNDBUF would turn that off and cap the bytes in flight with it. So the
// system holds about a round trip's worth, which is in flight rather than
// waiting, and Winsock has no query for the bytes not yet sent: none are
// counted. (The backlog itself is no such figure: it stays when the
// connection is idle.)
void LimitUnsent(asio::ip::tcp::socket&) {}

uint64_t KernelBacklog(asio::ip::tcp::socket&) { return 0; }

}  // namespace zelk::net::detail
