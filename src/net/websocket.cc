#include "net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "net/conn.h"
#include "net/tls_internal.h"

namespace zelk::net {

const base::Error ErrWebSocketClosed = base::NewError("websocket closed");

std::string ClosedByPeer::Text() const {
  std::string s = "websocket closed by peer: status " + std::to_string(Code);
  if (!Reason.empty()) s += " (" + Reason + ")";
  return s;
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Stream = websocket::stream<detail::TLSStream>;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr size_t kWriteChunk = 64 * 1024;
constexpr size_t kMaxCloseReason = 123;  // what fits in a close frame

// One blocking call, shared by the calling thread and the connection's thread.
struct Call {
  // Connection thread only.
  bool finished = false;
  bool started = false;   // a write is on the wire
  bool ctxEnded = false;  // the caller's context ended first; read by the caller after Wait
  std::string_view data;
  bool binary = false;
  Message msg;

  void Finish(base::Error e) {
    finished = true;
    {
      std::lock_guard lk(mu);
      done = true;
      err = std::move(e);
    }
    cv.notify_all();
  }
  base::Error Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return done; });
    return err;
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Error err;
};

class Conn final : public WebSocket {
 public:
  Conn(SSL* ssl, const WebSocketOptions& opts)
      : ws_(asio::ip::tcp::socket(ioc_), ssl), limit_(opts.ReadLimit), rbuf_(opts.ReadLimit) {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    // The limit is the read buffer's: a longer message fails the read with buffer_overflow
    // before more than the limit is held. (Beast's own message limit closes with a
    // handshake that hides the cause behind a TLS shutdown error.)
    ws_.read_message_max(0);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kWriteChunk);
  }

  ~Conn() override {
    if (!thread_.joinable()) return;
    CloseNow();
    guard_.reset();
    thread_.join();
  }

  base::Error Dial(const base::Context& ctx, const URL& url, const WebSocketOptions& opts) {
    auto abort = [this] {
      resolver_.cancel();
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
    };
    return detail::RunUntil(ioc_, ctx, opts.HandshakeTimeout, abort, open(url));
  }

  void Start() {
    guard_.emplace(ioc_.get_executor());
    thread_ = std::thread([this] { ioc_.run(); });
  }

  base::Result<Message> Read(const base::Context& ctx) override {
    if (auto e = ctx.Err()) return base::Wrap(e, "websocket read");
    if (reading_.exchange(true)) return base::NewError("websocket read: another read is under way");
    auto call = std::make_shared<Call>();
    base::Error err = await(ctx, call, [this, call] { startRead(call); });
    reading_ = false;
    if (call->ctxEnded) return base::Wrap(ctx.Err(), "websocket read");
    if (err) return err;
    return std::move(call->msg);
  }

  base::Error WriteText(const base::Context& ctx, std::string_view text) override { return write(ctx, text, false); }
  base::Error WriteBinary(const base::Context& ctx, std::string_view data) override { return write(ctx, data, true); }

  base::Error Close(int code, std::string_view reason) override {
    auto call = std::make_shared<Call>();
    call->data = reason.substr(0, kMaxCloseReason);
    asio::post(ioc_, [this, call, code] { startClose(call, code); });
    return call->Wait();
  }

  void CloseNow() override {
    asio::post(ioc_, [this] { fail(ErrWebSocketClosed); });
  }

 private:
  asio::awaitable<base::Error> open(const URL& url) {
    if (auto e = co_await detail::OpenPinned(ws_.next_layer(), resolver_, url)) co_return e;
    websocket::response_type res;
    auto [ec] = co_await ws_.async_handshake(res, url.HostHeader(), url.Target(), kUse);
    if (ec == websocket::error::upgrade_declined) {
      std::string line = std::to_string(res.result_int());
      if (!res.reason().empty()) line += " " + std::string(res.reason());
      co_return base::Error::Record(UpgradeRefused{static_cast<int>(res.result_int()), line});
    }
    if (ec) co_return base::NewError("websocket handshake: " + detail::ErrorText(ec));
    co_return base::Error();
  }

  // Runs start on the connection's thread and waits for the call; when ctx ends first,
  // a write still queued is dropped and anything under way closes the connection.
  base::Error await(const base::Context& ctx, const std::shared_ptr<Call>& call, std::function<void()> start) {
    asio::post(ioc_, std::move(start));
    base::Registration reg = ctx.OnDone([this, call] {
      asio::post(ioc_, [this, call] {
        if (call->finished) return;
        call->ctxEnded = true;
        auto it = std::find(queue_.begin(), queue_.end(), call);
        if (it != queue_.end()) {
          queue_.erase(it);
          call->Finish(ErrWebSocketClosed);  // the caller reports its context's error instead
          return;
        }
        fail(ErrWebSocketClosed);
      });
    });
    return call->Wait();
  }

  base::Error write(const base::Context& ctx, std::string_view data, bool binary) {
    if (auto e = ctx.Err()) return base::Wrap(e, "websocket write");
    auto call = std::make_shared<Call>();
    call->data = data;
    call->binary = binary;
    base::Error err = await(ctx, call, [this, call] {
      if (broken_) {
        call->Finish(broken_);
        return;
      }
      queue_.push_back(call);
      pump();
    });
    if (call->ctxEnded) return base::Wrap(ctx.Err(), "websocket write");
    return err;
  }

  // The rest runs on the connection's thread only.

  void startRead(const std::shared_ptr<Call>& call) {
    if (broken_) {
      call->Finish(broken_);
      return;
    }
    ws_.async_read(rbuf_, [this, call](const boost::system::error_code& ec, size_t) {
      if (ec) {
        call->Finish(fail(readError(ec)));
        return;
      }
      call->msg.Binary = ws_.got_binary();
      call->msg.Data = beast::buffers_to_string(rbuf_.data());
      rbuf_.consume(rbuf_.size());
      call->Finish({});
    });
  }

  base::Error readError(const boost::system::error_code& ec) {
    if (ec == websocket::error::closed)
      return base::Error::Record(ClosedByPeer{ws_.reason().code, std::string(ws_.reason().reason.c_str())});
    if (ec == websocket::error::buffer_overflow)
      return base::NewError("websocket read: message larger than " + std::to_string(limit_) + " bytes");
    return base::NewError("websocket read: " + detail::ErrorText(ec));
  }

  void pump() {
    if (writing_ || queue_.empty()) return;
    auto call = queue_.front();
    queue_.pop_front();
    writing_ = true;
    call->started = true;
    ws_.binary(call->binary);
    ws_.async_write(asio::buffer(call->data.data(), call->data.size()),
                    [this, call](const boost::system::error_code& ec, size_t) {
                      writing_ = false;
                      call->Finish(ec ? fail(base::NewError("websocket write: " + detail::ErrorText(ec))) : base::Error());
                      pump();
                    });
  }

  void startClose(const std::shared_ptr<Call>& call, int code) {
    if (broken_ || closing_) {
      call->Finish(broken_ ? broken_ : base::NewError("websocket close: already closing"));
      return;
    }
    closing_ = true;
    closeTimer_.expires_after(kCloseWait);
    closeTimer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) fail(base::NewError("websocket close: the peer did not answer"));
    });
    websocket::close_reason why(static_cast<websocket::close_code>(code), beast::string_view(call->data.data(), call->data.size()));
    ws_.async_close(why, [this, call](const boost::system::error_code& ec) {
      closeTimer_.cancel();
      base::Error err = ec ? fail(base::NewError("websocket close: " + detail::ErrorText(ec))) : base::Error();
      fail(ErrWebSocketClosed);
      call->Finish(err);
    });
  }

  // Marks the connection unusable (the first reason stays), drops the socket so that
  // every operation under way ends, and fails the queued writes. Returns the reason.
  base::Error fail(base::Error why) {
    if (!broken_) broken_ = std::move(why);
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    closeTimer_.cancel();
    while (!queue_.empty()) {
      queue_.front()->Finish(broken_);
      queue_.pop_front();
    }
    return broken_;
  }

  asio::io_context ioc_;
  asio::ip::tcp::resolver resolver_{ioc_};
  Stream ws_;
  asio::steady_timer closeTimer_{ioc_};
  uint64_t limit_;
  beast::flat_buffer rbuf_;  // holds at most limit_ bytes
  std::deque<std::shared_ptr<Call>> queue_;  // writes waiting for their turn
  bool writing_ = false;
  bool closing_ = false;
  base::Error broken_;
  std::atomic<bool> reading_{false};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread thread_;
};

}  // namespace

base::Result<std::shared_ptr<WebSocket>> DialWebSocket(const base::Context& ctx, const URL& url,
                                                       const TLSClientConfig& tls, const WebSocketOptions& opts) {
  std::string what = "dial " + url.Redacted();
  if (url.Scheme != "wss" && url.Scheme != "https") return base::NewError(what + ": not a wss URL");
  auto ssl = detail::NewPinnedSSL(tls, detail::SNIHost(url));
  if (!ssl.ok()) return base::Wrap(ssl.err(), what);
  auto conn = std::make_shared<Conn>(*ssl, opts);
  if (auto err = conn->Dial(ctx, url, opts)) return base::Wrap(err, what);
  conn->Start();
  return std::shared_ptr<WebSocket>(std::move(conn));
}

}  // namespace zelk::net
