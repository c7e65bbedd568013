#include "provider/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "provider/agent_conn.h"
#include "provider/conn_limits.h"
#include "provider/hello.h"
#include "provider/socket_impl.h"

namespace zelk::provider {

namespace detail {
namespace {

using base::NewError;
using tcp = asio::ip::tcp;

constexpr uint64_t kRequestBodyLimit = 64 * 1024;

// A connection over a cap is told so over HTTPS when it can be done cheaply: a few at a
// time per address and in all, each within a short deadline; the others are closed at once.
constexpr int kRefusalsPerAddress = 2;
constexpr int kRefusals = 32;
constexpr std::chrono::seconds kRefusalTimeout{3};
constexpr std::string_view kRefusalBody =
    R"({"error":{"code":"busy","message":"Too many connections from this address; please try again in a minute."}})";

// Pauses of accept() after an error, doubling from the first to the last: a full
// descriptor table must not make the server spin.
constexpr std::chrono::milliseconds kAcceptPauseFirst{10};
constexpr std::chrono::milliseconds kAcceptPauseLast{1000};

// The path of a request target: the part before any query.
std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

class ServerImpl;

// One TCP connection from its TLS handshake to the routing of its first HTTP request.
class Incoming final : public Cuttable, public std::enable_shared_from_this<Incoming> {
 public:
  // Without a slot the connection is over a cap: its request is answered 503.
  Incoming(ServerImpl* server, tcp::socket socket, asio::ssl::context& tls, ConnCounter::Slot slot, bool refused)
      : server_(server), stream_(beast::tcp_stream(std::move(socket)), tls), slot_(std::move(slot)), refused_(refused) {}

  void Start();
  void Cut() override { beast::get_lowest_layer(stream_).close(); }

  // Answers the request and closes the connection.
  void Respond(unsigned version, HTTPResponse answer);
  void Respond(unsigned status, unsigned version, std::string body) {
    Respond(version, HTTPResponse{static_cast<int>(status), std::move(body)});
  }
  TLSStream TakeStream() { return std::move(stream_); }
  ConnCounter::Slot TakeSlot() { return std::move(slot_); }
  bool Refused() const { return refused_; }
  std::string ClientCert() { return PeerCertPEM(stream_); }
  std::string Remote() {
    boost::system::error_code ec;
    auto ep = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    return ec ? std::string() : ep.address().to_string();
  }

 private:
  ServerImpl* server_;
  TLSStream stream_;
  beast::flat_buffer buf_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
  ConnCounter::Slot slot_;
  bool refused_;
};

class ServerImpl final : public Server, public ConnHost {
 public:
  base::Error Init(ServerOptions opts);
  ~ServerImpl() override { Stop(); }

  std::string URL() const override {
    std::string host = address_.find(':') == std::string::npos ? address_ : "[" + address_ + "]";
    return "https://" + host + ":" + std::to_string(port_);
  }
  uint16_t Port() const override { return port_; }
  std::string Pin() const override { return pin_; }
  const TLSIdentity& Identity() const override { return identity_; }

  std::shared_ptr<AgentConn> NextConn(milliseconds timeout) override {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [this] { return !published_.empty(); })) return nullptr;
    auto conn = published_.front();
    published_.pop_front();
    return conn;
  }

  int ConnCount() const override {
    std::lock_guard lk(mu_);
    return upgraded_;
  }

  std::vector<Clock::time_point> Attempts() const override {
    std::lock_guard lk(mu_);
    return attempts_;
  }

  void OnHello(HelloHandler handler) override {
    std::lock_guard lk(mu_);
    helloHandler_ = std::move(handler);
  }

  void OnRequest(HTTPHandler handler) override {
    OnRequestAsync([handler](const HTTPRequest& r, const HTTPResponder& respond) { respond(handler(r)); });
  }
  void OnRequestAsync(AsyncHTTPHandler handler) override {
    std::lock_guard lk(mu_);
    requestHandler_ = std::move(handler);
  }

  void RefuseUpgrades(int status) override {
    std::lock_guard lk(mu_);
    refuseStatus_ = status;
  }

  void DropConnections(bool drop) override {
    std::lock_guard lk(mu_);
    drop_ = drop;
  }

  uint64_t NextID() override { return rt_->NextID(); }

  void OnSocket(std::string path, std::shared_ptr<SocketObserver> observer, uint64_t readLimit) override {
    std::lock_guard lk(mu_);
    sockets_[std::move(path)] = SocketRoute{std::move(observer), readLimit};
  }
  bool Post(std::function<void()> fn) override { return rt_->Post(std::move(fn)); }

  void Stop() override;

  // ConnHost, server's thread.
  HelloHandler CurrentHelloHandler() override {
    std::lock_guard lk(mu_);
    return helloHandler_;
  }
  void Upgraded(const std::shared_ptr<AgentConnImpl>& conn) override {
    std::lock_guard lk(mu_);
    ++upgraded_;
    conns_.push_back(conn);
  }
  void Publish(const std::shared_ptr<AgentConnImpl>& conn) override {
    {
      std::lock_guard lk(mu_);
      published_.push_back(conn);
    }
    cv_.notify_all();
  }

  // Server's thread.
  void Route(const std::shared_ptr<Incoming>& in, http::request<http::string_body> req);

 private:
  void accept();
  void accepted(tcp::socket socket);
  void acceptFailed(const boost::system::error_code& ec);
  void track(const std::shared_ptr<Cuttable>& c) {
    std::lock_guard lk(mu_);
    std::erase_if(live_, [](const std::weak_ptr<Cuttable>& w) { return w.expired(); });
    live_.push_back(c);
  }

  struct SocketRoute {
    std::shared_ptr<SocketObserver> observer;
    uint64_t readLimit = 0;
  };

  TLSIdentity identity_;
  std::string pin_;
  std::string address_;
  uint16_t port_ = 0;
  std::shared_ptr<AgentObserver> observer_;
  uint64_t readLimit_ = 0;
  milliseconds helloTimeout_{0};
  std::optional<ConnCounter> connCounter_;
  ConnCounter refusals_{kRefusalsPerAddress, kRefusals};
  asio::io_context ioc_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_{ioc_};
  // Server's thread: the pause after an accept error, and a descriptor held in reserve
  // to take and close a connection with when every other is in use.
  asio::steady_timer acceptTimer_{ioc_};
  milliseconds acceptPause_{0};
  tcp::socket spare_{ioc_};
  std::shared_ptr<Runtime> rt_ = std::make_shared<Runtime>(ioc_);
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  HelloHandler helloHandler_;
  AsyncHTTPHandler requestHandler_;
  // Server's thread: requests whose answer is being worked out elsewhere.
  std::set<std::shared_ptr<Incoming>> answering_;
  std::map<std::string, SocketRoute, std::less<>> sockets_;
  int refuseStatus_ = 0;
  bool drop_ = false;
  bool stopped_ = false;
  int upgraded_ = 0;
  std::vector<Clock::time_point> attempts_;
  std::deque<std::shared_ptr<AgentConnImpl>> published_;
  std::vector<std::shared_ptr<AgentConnImpl>> conns_;  // every upgraded connection
  std::vector<std::weak_ptr<Cuttable>> live_;          // every connection that may still hold a socket
};

void Incoming::Start() {
  auto self = shared_from_this();
  beast::get_lowest_layer(stream_).expires_after(refused_ ? kRefusalTimeout : kHandshakeTimeout);
  stream_.async_handshake(asio::ssl::stream_base::server, [self](const boost::system::error_code& ec) {
    if (ec) return self->Cut();
    self->parser_.body_limit(kRequestBodyLimit);
    http::async_read(self->stream_, self->buf_, self->parser_,
                     [self](const boost::system::error_code& ec, size_t) {
                       if (ec) return self->Cut();
                       self->server_->Route(self, self->parser_.release());
                     });
  });
}

void Incoming::Respond(unsigned version, HTTPResponse answer) {
  beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);  // the answer may have taken a while
  response_.result(static_cast<unsigned>(answer.Status));
  response_.version(version);
  response_.set(http::field::content_type, answer.ContentType);
  for (auto& [name, value] : answer.Headers) response_.set(name, value);
  response_.keep_alive(false);
  response_.body() = std::move(answer.Body);
  response_.prepare_payload();
  auto self = shared_from_this();
  http::async_write(stream_, response_, [self](const boost::system::error_code&, size_t) { self->Cut(); });
}

base::Error ServerImpl::Init(ServerOptions opts) {
  if (opts.Identity) {
    identity_ = std::move(*opts.Identity);
  } else {
    auto id = NewSelfSignedIdentity();
    if (!id) return id.err();
    identity_ = std::move(*id);
  }
  auto pin = CertificatePin(identity_.CertPEM);
  if (!pin) return pin.err();
  pin_ = std::move(*pin);

  boost::system::error_code ec;
  tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression, ec);
  if (!ec) tls_.use_certificate_chain(asio::buffer(identity_.CertPEM), ec);
  if (!ec) tls_.use_private_key(asio::buffer(identity_.KeyPEM), asio::ssl::context::pem, ec);
  if (ec) return NewError("server certificate: " + ec.message());
  if (SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_3_VERSION) != 1) {
    return NewError("server: cannot require TLS 1.3");
  }
  if (opts.AskClientCert) {
    // Any certificate passes the handshake; the endpoints decide what it is worth. The path
    // is not known before the handshake, so a client that offers ALPN (every browser, for
    // the console) is not asked: a browser with certificates of its own would otherwise
    // show a certificate picker. The agents offer none and are asked.
    SSL_CTX_set_client_hello_cb(
        tls_.native_handle(),
        [](SSL* ssl, int*, void*) {
          const unsigned char* alpn = nullptr;
          size_t n = 0;
          if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &alpn, &n) != 1) {
            SSL_set_verify(ssl, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
          }
          return SSL_CLIENT_HELLO_SUCCESS;
        },
        nullptr);
    // With peer verification on, OpenSSL refuses to resume a session without a context
    // id, and a browser's resumed connections then fail their handshake.
    static constexpr unsigned char kSessionContext[] = "zelk-provider";
    SSL_CTX_set_session_id_context(tls_.native_handle(), kSessionContext, sizeof kSessionContext - 1);
  }

  observer_ = std::move(opts.Observer);
  readLimit_ = opts.ReadLimit;
  helloTimeout_ = opts.HelloTimeout;
  connCounter_.emplace(opts.MaxConnsPerAddress, opts.MaxConns);
  auto addr = asio::ip::make_address(opts.Address, ec);
  if (ec) return NewError("server: bad listen address " + opts.Address);
  address_ = addr.to_string();
  tcp::endpoint at(addr, opts.Port);
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port_ = acceptor_.local_endpoint(ec).port();
  if (ec) return NewError("server: cannot listen on " + address_ + ":" + std::to_string(opts.Port) + ": " + ec.message());
  spare_.open(at.protocol(), ec);
  if (ec) return NewError("server: no descriptor to keep in reserve: " + ec.message());

  accept();
  guard_.emplace(ioc_.get_executor());
  thread_ = std::thread([this] { ioc_.run(); });
  return {};
}

void ServerImpl::accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) return acceptFailed(ec);
    acceptPause_ = milliseconds(0);
    accepted(std::move(socket));
    accept();
  });
}

void ServerImpl::accepted(tcp::socket socket) {
  bool drop;
  {
    std::lock_guard lk(mu_);
    attempts_.push_back(Clock::now());
    drop = drop_;
  }
  if (drop) return;
  boost::system::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return;
  std::string from = ep.address().to_string();
  ConnCounter::Slot slot = connCounter_->Take(from);
  bool refused = !slot;
  if (refused) slot = refusals_.Take(from);
  if (!slot) return;  // closed at once: even the refusals are full
  auto in = std::make_shared<Incoming>(this, std::move(socket), tls_, std::move(slot), refused);
  track(in);
  in->Start();
}

void ServerImpl::acceptFailed(const boost::system::error_code& ec) {
  if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
    // Out of descriptors: the reserve one makes room to take the oldest waiting
    // connection off the queue and close it, so the queue does not keep the error alive.
    boost::system::error_code ignored;
    spare_.close(ignored);
    tcp::socket shed(ioc_);
    acceptor_.accept(shed, ignored);
    shed.close(ignored);
    spare_.open(acceptor_.local_endpoint(ignored).protocol(), ignored);
  }
  acceptPause_ = std::clamp(acceptPause_ * 2, kAcceptPauseFirst, kAcceptPauseLast);
  acceptTimer_.expires_after(acceptPause_);
  acceptTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && acceptor_.is_open()) accept();
  });
}

void ServerImpl::Route(const std::shared_ptr<Incoming>& in, http::request<http::string_body> req) {
  int refuse;
  AsyncHTTPHandler api;
  std::optional<SocketRoute> socketRoute;
  std::string target(req.target());
  {
    std::lock_guard lk(mu_);
    refuse = refuseStatus_;
    api = requestHandler_;
    if (auto it = sockets_.find(targetPath(target)); it != sockets_.end()) socketRoute = it->second;
  }
  if (in->Refused()) {
    HTTPResponse busy{503, std::string(kRefusalBody), "application/json", {{"Retry-After", "60"}}};
    return in->Respond(req.version(), std::move(busy));
  }
  if (socketRoute) {
    if (!websocket::is_upgrade(req)) return in->Respond(426, req.version(), "websocket upgrade required\n");
    HTTPRequest r{std::string(req.method_string()), target, std::string(req[http::field::authorization]), "",
                  in->Remote(), in->ClientCert()};
    if (int status = socketRoute->observer->Admit(r); status != 0)
      return in->Respond(static_cast<unsigned>(status), req.version(), "upgrade refused\n");
    track(StartSocket(rt_, in->TakeStream(), std::move(req), socketRoute->observer, socketRoute->readLimit,
                      in->TakeSlot()));
    return;
  }
  if (!endsWith(targetPath(target), kAgentSocketPath)) {
    if (!api) return in->Respond(req.version(), HTTPResponse{});
    HTTPRequest r{std::string(req.method_string()), target, std::string(req[http::field::authorization]),
                  std::move(req.body()), in->Remote(), in->ClientCert(), std::string(req[http::field::content_type])};
    unsigned version = req.version();
    answering_.insert(in);
    std::weak_ptr<Incoming> weak = in;
    api(r, [this, rt = rt_, weak, version](HTTPResponse answer) {
      rt->Post([this, weak, version, answer = std::move(answer)]() mutable {
        auto in = weak.lock();
        if (!in || !answering_.erase(in)) return;
        in->Respond(version, std::move(answer));
      });
    });
    return;
  }
  if (!websocket::is_upgrade(req)) {
    return in->Respond(426, req.version(), "websocket upgrade required\n");
  }
  if (refuse != 0) {
    return in->Respond(static_cast<unsigned>(refuse), req.version(), "upgrade refused\n");
  }
  auto conn = std::make_shared<AgentConnImpl>(rt_, this, in->TakeStream(), std::move(target), observer_, readLimit_,
                                              helloTimeout_, in->TakeSlot());
  track(conn);
  conn->Start(std::move(req));
}

void ServerImpl::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stopped_ || !thread_.joinable()) return;
    stopped_ = true;
  }
  // Cut everything on the server's thread, refuse later posts, and let the thread run
  // until every operation has ended.
  rt_->Post([this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    acceptTimer_.cancel();
    spare_.close(ignored);
    std::vector<std::weak_ptr<Cuttable>> live;
    std::vector<std::shared_ptr<AgentConnImpl>> conns;
    {
      std::lock_guard lk(mu_);
      live = live_;
      conns = conns_;
    }
    for (auto& w : live) {
      if (auto c = w.lock()) c->Cut();
    }
    for (auto& c : conns) c->Cut();
  });
  rt_->Disable();
  guard_.reset();
  thread_.join();

  std::vector<std::shared_ptr<AgentConnImpl>> conns;
  std::vector<std::weak_ptr<Cuttable>> live;
  {
    std::lock_guard lk(mu_);
    conns = conns_;
    live = live_;
  }
  answering_.clear();
  for (auto& c : conns) c->Release();
  for (auto& w : live) {
    if (auto c = w.lock()) c->Release();
  }
}

}  // namespace
}  // namespace detail

HTTPResponse JSONResponse(int status, std::string body) {
  return HTTPResponse{status, std::move(body), "application/json"};
}

base::Result<std::unique_ptr<Server>> Server::Start(ServerOptions opts) {
  auto s = std::make_unique<detail::ServerImpl>();
  if (base::Error err = s->Init(std::move(opts))) return err;
  return std::unique_ptr<Server>(std::move(s));
}

}  // namespace zelk::provider
