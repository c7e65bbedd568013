// Opening pinned TLS connections with Asio, shared by the HTTPS and WebSocket clients.
// Internal to this module: it brings in Asio, so no public header includes it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/tls.h"
#include "net/url.h"

namespace zelk::net::detail {

namespace asio = boost::asio;
using TLSStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Runs op on ioc from this thread until it finishes. When ctx ends or limit passes first,
// abort runs on this thread and must make op's pending operations fail; the result is then
// ctx's error or "timed out after " + limit.
base::Error RunUntil(asio::io_context& ioc, const base::Context& ctx, std::chrono::nanoseconds limit,
                     const std::function<void()>& abort, asio::awaitable<base::Error> op);

// The host name sent in the handshake: target's host, or empty for an IP address.
std::string SNIHost(const URL& target);

// Connects stream's socket to target, through the proxy that the environment names for
// it, and makes the pinned TLS handshake. stream must come from NewPinnedSSL.
asio::awaitable<base::Error> OpenPinned(TLSStream& stream, asio::ip::tcp::resolver& resolver, const URL& target);

// A short text for a library error code.
std::string ErrorText(const boost::system::error_code& ec);

}  // namespace zelk::net::detail
