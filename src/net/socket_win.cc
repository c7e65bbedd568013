#include <winsock2.h>
#include <windows.h>

#include "net/conn.h"

namespace zelk::net::detail {

void NoInherit(asio::ip::tcp::socket& s) {
  SOCKET sock = s.native_handle();
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace zelk::net::detail
