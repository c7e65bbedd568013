#include "provider/socket_impl.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <optional>

namespace zelk::provider::detail {

namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr size_t kMaxCloseReason = 123;

class SocketImpl final : public Socket, public Cuttable, public std::enable_shared_from_this<SocketImpl> {
 public:
  SocketImpl(std::shared_ptr<Runtime> rt, TLSStream stream, std::string target,
             std::shared_ptr<SocketObserver> observer, ConnCounter::Slot slot)
      : rt_(std::move(rt)),
        ws_(std::in_place, std::move(stream)),
        target_(std::move(target)),
        observer_(std::move(observer)),
        slot_(std::move(slot)) {
    boost::system::error_code ec;
    auto ep = beast::get_lowest_layer(*ws_).socket().remote_endpoint(ec);
    if (!ec) remote_ = ep.address().to_string();
    clientCert_ = PeerCertPEM(ws_->next_layer());
  }

  void Start(http::request<http::string_body> req, uint64_t readLimit) {
    beast::get_lowest_layer(*ws_).expires_never();
    ws_->set_option(websocket::stream_base::timeout{kHandshakeTimeout, std::chrono::seconds(60), true});
    ws_->read_message_max(readLimit);
    auto self = shared_from_this();
    auto request = std::make_shared<http::request<http::string_body>>(std::move(req));
    ws_->async_accept(*request, [self, request](const boost::system::error_code& ec) {
      if (ec) return self->Cut();
      self->open_ = true;
      self->observer_->OnOpen(self);
      self->readNext();
    });
  }

  void Cut() override {
    if (ws_) beast::get_lowest_layer(*ws_).close();
    slot_.reset();
  }
  void Release() override { ws_.reset(); }

  void PostText(std::string text) override { post(Op{Op::kText, std::move(text), 0}); }
  void PostBinary(std::string data) override { post(Op{Op::kBinary, std::move(data), 0}); }
  uint64_t Buffered() const override { return buffered_.load(); }

  void PauseReading() override { paused_ = true; }
  void ResumeReading() override {
    if (!paused_) return;
    paused_ = false;
    if (!reading_ && !over_) readNext();
  }

  void Close(int code, std::string reason) override {
    if (reason.size() > kMaxCloseReason) reason.resize(kMaxCloseReason);
    post(Op{Op::kClose, std::move(reason), code});
  }
  void Drop() override {
    auto self = shared_from_this();
    rt_->Post([self] { self->Cut(); });
  }

  std::string RemoteAddress() const override { return remote_; }
  std::string Target() const override { return target_; }
  std::string ClientCertPEM() const override { return clientCert_; }

 private:
  struct Op {
    enum Kind { kText, kBinary, kClose } kind = kText;
    std::string data;
    int code = 0;
  };

  void post(Op op) {
    if (rt_->OnThread()) return enqueue(std::move(op));
    auto self = shared_from_this();
    rt_->Post([self, op = std::move(op)]() mutable { self->enqueue(std::move(op)); });
  }

  void enqueue(Op op) {
    if (over_ || closing_) return;
    if (op.kind == Op::kClose) closing_ = true;
    buffered_ += op.data.size();
    queue_.push_back(std::move(op));
    if (!writing_) writeNext();
  }

  void writeNext() {
    writing_ = !queue_.empty();
    if (!writing_) {
      if (open_ && !over_) observer_->OnDrained(shared_from_this());
      return;
    }
    auto self = shared_from_this();
    auto written = [self](const boost::system::error_code& ec) {
      self->buffered_ -= self->queue_.front().data.size();
      self->queue_.pop_front();
      if (ec) {
        for (auto& op : self->queue_) self->buffered_ -= op.data.size();
        self->queue_.clear();
        self->writing_ = false;
        self->Cut();
        return;
      }
      self->writeNext();
    };
    Op& op = queue_.front();
    if (op.kind == Op::kClose) {
      websocket::close_reason cr;
      cr.code = static_cast<uint16_t>(op.code);
      cr.reason.assign(op.data.data(), op.data.size());
      ws_->async_close(cr, written);
      return;
    }
    ws_->text(op.kind == Op::kText);
    ws_->async_write(asio::buffer(op.data), [written](const boost::system::error_code& ec, size_t) { written(ec); });
  }

  void readNext() {
    if (paused_ || over_) return;
    reading_ = true;
    auto self = shared_from_this();
    ws_->async_read(buf_, [self](const boost::system::error_code& ec, size_t) {
      self->reading_ = false;
      if (ec) return self->ended();
      std::string data = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      // A large message leaves a large buffer behind; idle connections should stay small.
      if (self->buf_.capacity() > kKeepBuffer) self->buf_ = beast::flat_buffer();
      self->observer_->OnMessage(self, !self->ws_->got_text(), std::move(data));
      self->readNext();
    });
  }

  void ended() {
    if (over_) return;
    over_ = true;
    Cut();
    if (!writing_) {  // else the write under way fails and drops the queue
      for (auto& op : queue_) buffered_ -= op.data.size();
      queue_.clear();
    }
    if (open_) observer_->OnClosed(shared_from_this());
  }

  static constexpr size_t kKeepBuffer = 256 * 1024;

  std::shared_ptr<Runtime> rt_;
  std::optional<websocket::stream<TLSStream>> ws_;
  const std::string target_;
  std::string remote_;
  std::string clientCert_;
  std::shared_ptr<SocketObserver> observer_;
  std::atomic<uint64_t> buffered_{0};
  ConnCounter::Slot slot_;  // given back when the socket closes

  // Server's thread only.
  beast::flat_buffer buf_;
  std::deque<Op> queue_;
  bool open_ = false;
  bool writing_ = false;
  bool reading_ = false;
  bool paused_ = false;
  bool closing_ = false;
  bool over_ = false;
};

}  // namespace

std::string PeerCertPEM(TLSStream& stream) {
  X509* cert = SSL_get0_peer_certificate(stream.native_handle());
  if (!cert) return {};
  BIO* out = BIO_new(BIO_s_mem());
  std::string pem;
  if (out && PEM_write_bio_X509(out, cert) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(out, &p);
    pem.assign(p, static_cast<size_t>(n));
  }
  BIO_free_all(out);
  return pem;
}

std::shared_ptr<Cuttable> StartSocket(std::shared_ptr<Runtime> rt, TLSStream stream,
                                      http::request<http::string_body> req,
                                      std::shared_ptr<SocketObserver> observer, uint64_t readLimit,
                                      ConnCounter::Slot slot) {
  std::string target(req.target());
  auto s = std::make_shared<SocketImpl>(std::move(rt), std::move(stream), std::move(target), std::move(observer),
                                        std::move(slot));
  s->Start(std::move(req), readLimit);
  return s;
}

}  // namespace zelk::provider::detail
