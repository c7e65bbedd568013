#include <winsock2.h>
#include <windows.h>

#include "net/conn.h"

// What the system keeps buffered for a connection by default (dynamic send
// buffering, in place unless SO_SNDBUF is set); older SDK headers lack it.
#ifndef SIO_IDEAL_SEND_BACKLOG_QUERY
#define SIO_IDEAL_SEND_BACKLOG_QUERY _IOR('t', 123, ULONG)
#endif

namespace zelk::net::detail {

void NoInherit(asio::ip::tcp::socket& s) {
  SOCKET sock = s.native_handle();
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

// Setting SO_SNDBUF would turn dynamic send buffering off and cap the bytes in
// flight with it; the default keeps the ideal send backlog, which is what the
// system holds and KernelUnsent reports.
void LimitUnsent(asio::ip::tcp::socket&) {}

uint64_t KernelUnsent(asio::ip::tcp::socket& s) {
  ULONG backlog = 0;
  DWORD got = 0;
  if (WSAIoctl(s.native_handle(), SIO_IDEAL_SEND_BACKLOG_QUERY, nullptr, 0, &backlog, sizeof backlog, &got, nullptr, nullptr) != 0)
    return 0;
  return backlog;
}

}  // namespace zelk::net::detail
