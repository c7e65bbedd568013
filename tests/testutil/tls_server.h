// Real TLS servers on 127.0.0.1 (a random port) for tests: each connection is served
// on its own thread with Boost.Beast's blocking calls, after a real handshake.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testutil {

using TLSStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

struct TLSServerOptions {
  std::string ChainPEM;  // the server's certificate first, then any others it presents
  std::string KeyPEM;
  int MaxVersion = 0;  // for example TLS1_2_VERSION; 0 leaves the library's maximum
  bool RequestClientCert = false;  // any client certificate is accepted and recorded
};

class TLSServer {
 public:
  using Handler = std::function<void(TLSStream&)>;

  TLSServer(TLSServerOptions opts, Handler handler);
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string URL(const std::string& path = "") const;  // "https://127.0.0.1:<port>" + path
  int Handshakes() const { return handshakes_; }         // handshakes completed
  std::vector<std::string> ClientCertPins() const;       // pin of each client certificate seen

  // Closes the listener and every open connection, and waits for their threads.
  void Stop();

 private:
  void acceptLoop();
  void serve(boost::asio::ip::tcp::socket sock);

  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  uint16_t port_ = 0;
  std::atomic<int> handshakes_{0};
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::set<boost::asio::ip::tcp::socket::native_handle_type> open_;  // native handles of open connections
  std::vector<std::string> clientPins_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

namespace http = boost::beast::http;
using HTTPRequest = http::request<http::string_body>;
using HTTPResponse = http::response<http::string_body>;

HTTPResponse MakeResponse(int status, std::string body, const std::string& contentType = "application/json");

// Reads one request per connection, writes fn's answer and closes the connection.
TLSServer::Handler ServeHTTP(std::function<HTTPResponse(const HTTPRequest&)> fn);

using WSStream = boost::beast::websocket::stream<TLSStream&>;

// Accepts the WebSocket upgrade, then runs fn on the open socket.
TLSServer::Handler ServeWebSocket(std::function<void(WSStream&)> fn);

}  // namespace zelk::testutil
