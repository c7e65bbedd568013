// Internal: what the server's connections share. Beast and Asio stay in the .cc files
// of this library and in these internal headers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "provider/teardown.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace zelk::provider::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

using TLSStream = beast::ssl_stream<beast::tcp_stream>;

// Time allowed for a TLS handshake, an HTTP request or an upgrade to complete.
inline constexpr std::chrono::seconds kHandshakeTimeout{10};

// The server thread's io_context for as long as the server runs, and the technician
// message numbers.
class Runtime {
 public:
  explicit Runtime(asio::io_context& ioc) : ioc_(&ioc) {}

  // Runs fn on the server's thread; false when the server has stopped.
  bool Post(std::function<void()> fn);
  // True on the server's thread.
  bool OnThread() {
    std::lock_guard lk(mu_);
    return !disabled_ && ioc_->get_executor().running_in_this_thread();
  }
  // No posts from now on.
  void Disable();
  uint64_t NextID() { return nextID_.fetch_add(1) + 1; }

 private:
  std::mutex mu_;
  asio::io_context* const ioc_;
  bool disabled_ = false;
  std::atomic<uint64_t> nextID_{0};
};

// Something on the server's thread that holds a socket; Cut closes it so that every
// operation on it ends. Called on the server's thread only.
class Cuttable {
 public:
  virtual ~Cuttable() = default;
  virtual void Cut() = 0;
  // After the server's thread has ended: lets go of the socket, so that whoever still
  // holds the connection holds nothing of the stopped server.
  virtual void Release() {}
};

}  // namespace zelk::provider::detail
