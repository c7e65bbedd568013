// A real HTTP CONNECT proxy on 127.0.0.1 for tests. Whatever host a client names, the
// tunnel goes to that port on 127.0.0.1, so no test reaches beyond this machine.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testutil {

class ConnectProxy {
 public:
  // requiredAuthorization: the Proxy-Authorization value to insist on (407 otherwise); empty accepts all.
  explicit ConnectProxy(std::string requiredAuthorization = "");
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  uint16_t Port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>"

  struct Seen {
    std::string Target;         // the CONNECT request target
    std::string Authorization;  // its Proxy-Authorization header, if any
  };
  std::vector<Seen> Requests() const;

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string required_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;

  friend struct ProxySession;
};

}  // namespace zelk::testutil
