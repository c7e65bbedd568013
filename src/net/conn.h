// Opening pinned TLS connections with Asio, shared by the HTTPS and WebSocket clients.
// Internal to this module: it brings in Asio, so no public header includes it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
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

// A host name lookup that its caller can stop waiting for. The system's resolver
// cannot be interrupted, and a hung one would hold a user's quit and every time
// limit; so each lookup runs on a thread of its own, which shares only its result
// and is let go when the caller stops waiting.
class Lookup {
 public:
  explicit Lookup(asio::io_context& ioc) : wake_(ioc) {}
  ~Lookup();
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // The addresses of host for a TCP connection to port. One lookup at a time.
  asio::awaitable<base::Error> Resolve(std::string host, std::string port, asio::ip::tcp::resolver::results_type& out);
  // On the io_context's thread: a lookup under way stops being waited for.
  void Cancel() { wake_.cancel(); }

  struct Job;

 private:
  asio::steady_timer wake_;
  std::shared_ptr<Job> job_;
};

// Tests: runs before every system lookup, on the lookup's own thread (a resolver that hangs).
void SetLookupHookForTests(std::function<void(const std::string& host)> hook);

// Connects stream's socket to target, through the proxy that the environment names for
// it, and makes the pinned TLS handshake. stream must come from NewPinnedSSL.
asio::awaitable<base::Error> OpenPinned(TLSStream& stream, Lookup& lookup, const URL& target);

// Keeps a connected socket out of child processes (the library opens sockets
// inheritable; children are started with only their own descriptors as well).
void NoInherit(asio::ip::tcp::socket& s);

// Keeps what the system holds of a connection's outgoing bytes close to the
// wire, so that a sender measuring its queue sees the link's real backlog: on
// Linux a write waits once kKernelUnsent bytes are not yet sent; on Windows
// the system's default already keeps about the ideal send backlog, a round
// trip's worth, and nothing is changed.
constexpr int kKernelUnsent = 16 * 1024;
void LimitUnsent(asio::ip::tcp::socket& s);
// The bytes the system holds for the socket that still wait (Linux; 0 where
// the system has no such query): those not sent yet, and those sent beyond a
// round trip's worth at the connection's delivery rate, which wait in a queue
// on the path (a slow uplink's router or shaper) as long as a new byte would.
// Safe from any thread while the socket is open: it only reads its handle.
uint64_t KernelBacklog(asio::ip::tcp::socket& s);

// A short text for a library error code.
std::string ErrorText(const boost::system::error_code& ec);

}  // namespace zelk::net::detail
