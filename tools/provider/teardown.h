// Internal: the WebSocket teardown of the server's TLS streams, for clang 16 and later.
// Boost 1.81's ssl_stream declares its async_teardown twice (a friend, then a definition
// with a default argument), which clang 16 takes for two overloads and calls ambiguous.
// This one, for exactly the server's stream, is more specialised than both and does what
// Beast's own does: the TLS shutdown, then the teardown of the TCP stream.
#pragma once

#if defined(__clang__) && __clang_major__ >= 16

#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace boost::beast {

namespace zelk_detail {

struct TLSTeardownOp : asio::coroutine {
  ssl_stream<tcp_stream>& s;
  role_type role;
  error_code first;

  template <class Self>
  void operator()(Self& self, error_code ec = {}) {
    BOOST_ASIO_CORO_REENTER(*this) {
      self.reset_cancellation_state(asio::enable_total_cancellation());
      BOOST_ASIO_CORO_YIELD s.async_shutdown(std::move(self));
      first = ec;
      BOOST_ASIO_CORO_YIELD {
        using websocket::async_teardown;  // the TCP stream's own, by its namespace
        async_teardown(role, s.next_layer(), std::move(self));
      }
      self.complete(first ? first : ec);
    }
  }
};

}  // namespace zelk_detail

template <class TeardownHandler>
void async_teardown(role_type role, ssl_stream<tcp_stream>& stream, TeardownHandler&& handler) {
  asio::async_compose<TeardownHandler, void(error_code)>(zelk_detail::TLSTeardownOp{{}, stream, role, {}}, handler,
                                                          stream);
}

}  // namespace boost::beast

#endif
