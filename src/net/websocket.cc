#include "net/websocket.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

constexpr size_t kWriteChunk = 128 * 1024;  // a whole file chunk frame goes out in one write
constexpr size_t kMaxCloseReason = 123;     // what fits in a close frame
constexpr size_t kMaxSpare = 256 * 1024;    // the largest message buffers kept for reuse
// A sender waiting for room is woken once this much is left to write, so that it
// prepares several messages for each wake-up rather than one.
constexpr size_t kQueuedLowWater = kQueuedBytes / 2;
// Buffers of sent messages kept for reuse: while a stream runs, about as many as it has
// on their way; once it has ended (Flush), one.
constexpr size_t kMaxSpares = kQueuedBytes / (64 * 1024) + 2;

// One call, shared by the calling thread and the connection's thread. Outgoing messages
// and the close are calls too; they stay queued after their caller has been answered.
struct Call {
  // Connection thread only.
  bool finished = false;  // the caller has been answered
  bool ctxEnded = false;  // the caller's context ended first; read by the caller after Wait
  Message msg;            // a read's result, or the message to send
  std::optional<base::SteadyTime> deadline;  // a message must be on its way by then
  bool close = false;     // the closing handshake rather than a message
  int code = 0;
  // A QueueBinary message: answered when taken over (finished is set before), counted
  // in the connection's streamed bytes until it is on the wire.
  bool streamed = false;
  uint64_t seq = 0;  // its number among the streamed messages
  // Its time to reach the wire once its turn has come (next in line): it then tightens
  // deadline. A turn, not the hand-over: a message may wait behind a queue's worth of
  // others, which on a slow link takes longer than a single message may.
  std::chrono::nanoseconds allowance{0};
  bool turnCame = false;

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
      : ws_(asio::ip::tcp::socket(ioc_), ssl), limit_(static_cast<size_t>(opts.ReadLimit)) {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                   false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
    // The limit is the read buffer's: a longer message fails the read with buffer_overflow
    // before more than the limit is held (Beast's own limit closes with a handshake whose
    // TLS shutdown error would hide the cause).
    ws_.read_message_max(0);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(kWriteChunk);
    spares_.reserve(kMaxSpares);
  }

  ~Conn() override {
    if (!thread_.joinable()) return;
    CloseNow();
    guard_.reset();
    thread_.join();
  }

  base::Error Dial(const base::Context& ctx, const URL& url, const WebSocketOptions& opts) {
    auto abort = [this] {
      lookup_.Cancel();
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws_).close(ignored);
    };
    return detail::RunUntil(ioc_, ctx, opts.HandshakeTimeout, abort, open(url));
  }

  void Start() {
    guard_.emplace(ioc_.get_executor());
    thread_ = std::thread([this] {
      // A library exception must not end the process: it ends this connection instead.
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& x) {
          fail(base::NewError(std::string("websocket: internal failure: ") + x.what()));
        } catch (...) {
          fail(base::NewError("websocket: internal failure"));
        }
      }
    });
  }

  // Reads run one message ahead of the callers: the connection's thread reads the next
  // message while the caller handles the last one, and a caller that finds a message
  // waiting takes it without a round trip through that thread.
  base::Result<Message> Read(const base::Context& ctx) override {
    if (auto e = ctx.Err()) return base::Wrap(e, "websocket read");
    if (reading_.exchange(true)) return base::NewError("websocket read: another read is under way");
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{reading_};
    if (closedHere_) return ErrWebSocketClosed;

    auto call = std::make_shared<Call>();
    std::optional<Incoming> ready;
    {
      std::lock_guard lk(inMu_);
      if (inbox_) {
        ready = std::move(inbox_);
        inbox_.reset();
      } else {
        waiter_ = call;
      }
    }
    if (ready) {
      asio::post(ioc_, [this] { readAhead(); });
      if (ready->err) return ready->err;
      return std::move(ready->msg);
    }
    base::Error err = await(ctx, call, [this] { readAhead(); });
    if (call->ctxEnded) return base::Wrap(ctx.Err(), "websocket read");
    if (err) return err;
    return std::move(call->msg);
  }

  base::Error WriteText(const base::Context& ctx, std::string_view text) override { return write(ctx, text, false); }
  base::Error WriteBinary(const base::Context& ctx, std::string_view data) override { return write(ctx, data, true); }

  // The sender hands its message over under outMu_ and goes on; the connection's thread
  // takes what was handed over whenever it looks for the next message to write, so a
  // stream costs a wake-up of that thread only when it had nothing left to write, and a
  // wake-up of the sender only when it waited for room (once half the bytes are out).
  base::Error QueueBinary(const base::Context& ctx, std::chrono::nanoseconds allowance, std::string data) override {
    if (auto e = ctx.Err()) return base::Wrap(e, "websocket write");
    // Room must come within the allowance too, as a turn must for WriteBinary.
    base::SteadyTime deadline = std::chrono::steady_clock::now() + allowance;
    auto ctxDeadline = ctx.Deadline();
    if (ctxDeadline && *ctxDeadline < deadline) deadline = *ctxDeadline;
    auto call = std::make_shared<Call>();
    call->finished = true;  // before the connection's thread can see it
    call->streamed = true;
    call->msg.Binary = true;
    call->msg.Data = std::move(data);
    call->deadline = ctxDeadline;
    call->allowance = allowance;
    const size_t n = call->msg.Data.size();
    bool wake = false;
    {
      std::unique_lock lk(outMu_);
      if (outBroken_) return outBroken_;
      if (queued_ > 0 && queued_ + n > kQueuedBytes) {
        roomWaiters_++;
        base::Error err = waitOut(lk, ctx, deadline, [&] { return queued_ <= kQueuedLowWater; });
        roomWaiters_--;
        if (outBroken_) return outBroken_;
        if (err) return err;
      }
      call->seq = ++handed_;
      queued_ += n;
      handoff_.push_back(std::move(call));
      wake = !ioLooks_;
      ioLooks_ = true;
    }
    if (wake) asio::post(ioc_, [this] { pump(); });
    return base::Error();
  }

  base::Error Flush(const base::Context& ctx) override {
    base::Error err;
    {
      std::unique_lock lk(outMu_);
      const uint64_t target = handed_;
      if (sent_ < target) {
        flushers_++;
        err = waitOut(lk, ctx, std::nullopt, [&] { return sent_ >= target; });
        flushers_--;
        if (sent_ >= target) err = base::Error();
      }
    }
    // The stream has ended: its buffers are not needed any more.
    std::lock_guard lk(spareMu_);
    if (spares_.size() > 1) spares_.resize(1);
    return err;
  }

  std::string Buffer() override {
    std::lock_guard lk(spareMu_);
    if (spares_.empty()) return std::string();
    std::string b = std::move(spares_.back());
    spares_.pop_back();
    return b;
  }

  uint64_t Unsent() override {
    uint64_t queued;
    {
      std::lock_guard lk(outMu_);
      queued = queued_;
    }
    return queued + (opened_ ? detail::KernelBacklog(beast::get_lowest_layer(ws_)) : 0);
  }

  base::Error Close(int code, std::string_view reason, std::chrono::nanoseconds wait) override {
    auto call = std::make_shared<Call>();
    call->close = true;
    call->code = code;
    call->msg.Data = std::string(reason.substr(0, kMaxCloseReason));
    asio::post(ioc_, [this, call, wait] {
      if (closing_) {
        call->Finish(broken_ ? broken_ : base::NewError("websocket close: already closing"));
        return;
      }
      closing_ = true;
      closeTimer_.expires_after(wait);
      closeTimer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) fail(base::NewError("websocket close: the peer did not answer"));
      });
      enqueue(call);
    });
    return call->Wait();
  }

  void CloseNow() override {
    closedHere_ = true;
    asio::post(ioc_, [this] { fail(ErrWebSocketClosed); });
  }

 private:
  struct Incoming {
    Message msg;
    base::Error err;
  };

  asio::awaitable<base::Error> open(const URL& url) {
    if (auto e = co_await detail::OpenPinned(ws_.next_layer(), lookup_, url)) co_return e;
    auto& sock = beast::get_lowest_layer(ws_);
    detail::LimitUnsent(sock);
    opened_ = true;  // the socket stays open until the connection goes
    websocket::response_type res;
    boost::system::error_code ec;
    co_await ws_.async_handshake(res, url.HostHeader(), url.Target(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::upgrade_declined) {
      std::string line = std::to_string(res.result_int());
      if (!res.reason().empty()) line += " " + std::string(res.reason());
      co_return base::Error::Record(UpgradeRefused{static_cast<int>(res.result_int()), line});
    }
    if (ec) co_return base::NewError("websocket handshake: " + detail::ErrorText(ec));
    co_return base::Error();
  }

  // Runs start on the connection's thread and waits for the call. When ctx ends first, a
  // message still waiting for its turn is dropped; a read under way closes the connection.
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

  // A write copies its message and returns once the message is on the wire or next in
  // line, so the connection's thread always has the next message at hand. A message that
  // has not gone out by its caller's deadline closes the connection.
  base::Error write(const base::Context& ctx, std::string_view data, bool binary) {
    if (auto e = ctx.Err()) return base::Wrap(e, "websocket write");
    auto call = std::make_shared<Call>();
    call->msg.Data = Buffer();
    call->msg.Binary = binary;
    call->msg.Data.assign(data);
    call->deadline = ctx.Deadline();
    base::Error err = await(ctx, call, [this, call] { enqueue(call); });
    if (call->ctxEnded) return base::Wrap(ctx.Err(), "websocket write");
    return err;
  }

  // Waits under outMu_ (lk holds it) until ready() or the connection fails, ctx ends or
  // deadline passes; the error says which. The connection's thread wakes the waiters
  // counted in roomWaiters_ and flushers_.
  template <class Ready>
  base::Error waitOut(std::unique_lock<std::mutex>& lk, const base::Context& ctx,
                      std::optional<base::SteadyTime> deadline, Ready ready) {
    // Registered without outMu_ held: it runs at once when ctx has already ended, and
    // taking it back waits for a callback that needs outMu_.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    lk.unlock();
    base::Registration reg = ctx.OnDone([this, ended] {
      ended->store(true);
      { std::lock_guard g(outMu_); }
      outCv_.notify_all();
    });
    lk.lock();
    auto done = [&] { return static_cast<bool>(outBroken_) || ready() || ended->load(); };
    bool in_time = true;
    if (deadline) {
      in_time = outCv_.wait_until(lk, *deadline, done);
    } else {
      outCv_.wait(lk, done);
    }
    base::Error err;
    if (ready()) {
      err = base::Error();
    } else if (outBroken_) {
      err = outBroken_;
    } else if (!in_time) {
      err = base::Wrap(base::ErrDeadlineExceeded, "websocket write");
    } else {
      err = base::Wrap(ctx.Err(), "websocket write");
    }
    lk.unlock();
    reg.Reset();
    lk.lock();
    return err;
  }

  // The rest runs on the connection's thread only.

  void readAhead() {
    if (readInFlight_) return;
    std::shared_ptr<Call> w;
    {
      std::lock_guard lk(inMu_);
      if (inbox_) return;
      if (broken_) w = std::exchange(waiter_, nullptr);
    }
    if (broken_) {
      if (w) w->Finish(broken_);
      return;
    }
    readInFlight_ = true;
    rbuf_.clear();
    ws_.async_read(rbuf_, [this](const boost::system::error_code& ec, size_t) {
      readInFlight_ = false;
      Incoming in;
      if (ec) {
        in.err = fail(readError(ec));
      } else {
        in.msg.Binary = ws_.got_binary();
        in.msg.Data.assign(static_cast<const char*>(rbuf_.data().data()), rbuf_.size());
        rbuf_.clear();
        if (rbuf_.capacity() > kMaxSpare) rbuf_.shrink_to_fit();
      }
      bool more = !in.err;
      std::shared_ptr<Call> w;
      {
        std::lock_guard lk(inMu_);
        w = std::exchange(waiter_, nullptr);
        if (!w) inbox_ = std::move(in);
      }
      if (w) {
        w->msg = std::move(in.msg);
        w->Finish(std::move(in.err));
        if (more) readAhead();
      }
    });
  }

  base::Error readError(const boost::system::error_code& ec) {
    if (ec == websocket::error::closed)
      return base::Error::Record(ClosedByPeer{ws_.reason().code, std::string(ws_.reason().reason.c_str())});
    if (ec == websocket::error::buffer_overflow)
      return base::NewError("websocket read: message larger than " + std::to_string(limit_) + " bytes");
    return base::NewError("websocket read: " + detail::ErrorText(ec));
  }

  void enqueue(const std::shared_ptr<Call>& call) {
    if (broken_) {
      call->Finish(broken_);
      return;
    }
    takeHandoff(false);
    // A message goes ahead of the stream's messages that have not begun: a download's
    // queue must not hold up chat, command output or the screen. The close goes last.
    auto at = queue_.end();
    if (!call->close) {
      at = std::find_if(queue_.begin(), queue_.end(), [](const auto& c) { return c->streamed || c->close; });
      if (at != queue_.end() && (*at)->close) at = queue_.end();
    }
    queue_.insert(at, call);
    pump();
  }

  // Moves the streamed messages handed over so far behind everything queued before.
  // idle: with nothing to write afterwards, the next sender must wake this thread.
  void takeHandoff(bool idle) {
    {
      std::lock_guard lk(outMu_);
      taken_.swap(handoff_);
      if (idle && taken_.empty() && queue_.empty()) ioLooks_ = false;
    }
    for (auto& call : taken_) {
      if (call->deadline) watch(*call->deadline);
      queue_.push_back(std::move(call));
    }
    taken_.clear();
  }

  // Starts the next message (or the close) when nothing is being written, and answers
  // the writer whose message is now next in line.
  void pump() {
    if (!writing_) takeHandoff(true);
    if (!writing_ && !queue_.empty()) {
      auto call = queue_.front();
      queue_.pop_front();
      writing_ = true;
      if (call->close) {
        startClose(call);
      } else {
        startWrite(call);
      }
    }
    if (!queue_.empty() && !queue_.front()->close) {
      if (!queue_.front()->finished) queue_.front()->Finish({});
      turnComes(*queue_.front());
    }
  }

  // A message is next in line or being written: its deadline applies from now on.
  void turnComes(Call& call) {
    if (call.streamed && !call.turnCame) {
      call.turnCame = true;
      base::SteadyTime d = std::chrono::steady_clock::now() + call.allowance;
      if (!call.deadline || d < *call.deadline) call.deadline = d;
    }
    if (call.deadline) watch(*call.deadline);
  }

  void startWrite(const std::shared_ptr<Call>& call) {
    if (!call->finished) call->Finish({});
    turnComes(*call);
    current_ = call;
    ws_.binary(call->msg.Binary);
    ws_.async_write(asio::buffer(call->msg.Data), [this, call](const boost::system::error_code& ec, size_t) {
      writing_ = false;
      current_.reset();
      const size_t n = call->msg.Data.size();
      keepSpare(call->msg.Data, call->streamed ? kMaxSpares : 1);
      if (ec) {
        fail(base::NewError("websocket write: " + detail::ErrorText(ec)));
        return;
      }
      if (call->streamed) sentStreamed(n, call->seq);
      pump();
    });
  }

  void sentStreamed(size_t n, uint64_t seq) {
    bool wake;
    {
      std::lock_guard lk(outMu_);
      queued_ = queued_ > n ? queued_ - n : 0;  // a failure may have dropped the count already
      sent_ = seq;
      wake = flushers_ > 0 || (roomWaiters_ > 0 && queued_ <= kQueuedLowWater);
    }
    if (wake) outCv_.notify_all();
  }

  // Every message answered (taken over, next in line or being written) must be on the
  // wire by its deadline. One timer serves them all: it is set for the earliest deadline
  // it knows of, and when it fires with nothing overdue, set again for the next one, so
  // a stream of messages does not set it once per message.
  void watch(base::SteadyTime deadline) {
    if (timerAt_ && *timerAt_ <= deadline) return;
    timerAt_ = deadline;
    writeTimer_.expires_at(deadline);
    writeTimer_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) deadlinePassed();
    });
  }

  void deadlinePassed() {
    timerAt_.reset();
    std::optional<base::SteadyTime> first;
    auto consider = [&](const Call& c) {
      if (c.close || !c.finished || !c.deadline) return;
      if (!first || *c.deadline < *first) first = c.deadline;
    };
    if (current_) consider(*current_);
    for (const auto& c : queue_) consider(*c);
    if (!first) return;
    if (*first <= std::chrono::steady_clock::now()) {
      fail(base::NewError("websocket write: time limit passed"));
      return;
    }
    watch(*first);
  }

  // The buffer of a message sent serves a later message: a transfer's messages are all
  // about the same size, and a fresh allocation for each (freed on this thread) makes
  // the heap give memory back and take it again for every message. A stream keeps as
  // many as it has on their way; other writes, one.
  void keepSpare(std::string& data, size_t keep) {
    if (data.capacity() > kMaxSpare || data.capacity() < 1024) return;
    data.clear();
    std::lock_guard lk(spareMu_);
    if (spares_.size() < keep) {
      spares_.push_back(std::move(data));
    } else if (!spares_.empty() && spares_.front().capacity() < data.capacity()) {
      spares_.front().swap(data);  // the larger one serves more messages without growing
    }
  }

  void startClose(const std::shared_ptr<Call>& call) {
    websocket::close_reason why(static_cast<websocket::close_code>(call->code), call->msg.Data);
    ws_.async_close(why, [this, call](const boost::system::error_code& ec) {
      closeTimer_.cancel();
      writing_ = false;
      base::Error err = ec ? fail(base::NewError("websocket close: " + detail::ErrorText(ec))) : base::Error();
      fail(ErrWebSocketClosed);
      call->Finish(err);
    });
  }

  // Marks the connection unusable (the first reason stays), ends every operation under
  // way and the connection itself, and answers every call still waiting. Returns the reason.
  base::Error fail(base::Error why) {
    if (!broken_) broken_ = std::move(why);
    boost::system::error_code ignored;
    // Cancelled and shut down, not closed: the socket closes when the connection goes,
    // after its thread has seen every operation end. On Windows a cancel only asks, and
    // Wine's socket layer corrupts its heap when a socket is closed under an operation.
    auto& sock = beast::get_lowest_layer(ws_);
    sock.cancel(ignored);
    sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    closeTimer_.cancel();
    writeTimer_.cancel();
    timerAt_.reset();
    {
      std::lock_guard lk(outMu_);
      if (!outBroken_) outBroken_ = broken_;
      handoff_.clear();
      queued_ = 0;
    }
    outCv_.notify_all();
    for (auto& call : queue_) {
      if (!call->finished) call->Finish(broken_);
    }
    queue_.clear();
    // A waiting reader hears it from its read under way, or here when there is none.
    std::shared_ptr<Call> w;
    {
      std::lock_guard lk(inMu_);
      inbox_.reset();
      if (!readInFlight_) w = std::exchange(waiter_, nullptr);
    }
    if (w) w->Finish(broken_);
    return broken_;
  }

  asio::io_context ioc_;
  detail::Lookup lookup_{ioc_};
  Stream ws_;
  asio::steady_timer closeTimer_{ioc_};
  asio::steady_timer writeTimer_{ioc_};
  size_t limit_;
  // The message being read, at most limit_ bytes. It keeps its memory for the next
  // message (up to kMaxSpare), so a transfer's messages are not each read into a
  // buffer that grows from nothing; the caller gets an exact copy.
  beast::flat_buffer rbuf_{limit_};
  bool readInFlight_ = false;
  std::deque<std::shared_ptr<Call>> queue_;  // messages (and the close) waiting for their turn
  bool writing_ = false;
  bool closing_ = false;
  base::Error broken_;

  std::mutex inMu_;                // guards the two fields below
  std::optional<Incoming> inbox_;  // read ahead, not yet asked for
  std::shared_ptr<Call> waiter_;   // the Read waiting for the message under way
  std::mutex spareMu_;  // guards spares_, which writers take and the connection's thread refills
  std::vector<std::string> spares_;
  std::shared_ptr<Call> current_;            // the message being written
  std::optional<base::SteadyTime> timerAt_;  // when writeTimer_ fires, while set
  std::vector<std::shared_ptr<Call>> taken_;  // the connection thread's side of handoff_

  // Streamed messages (QueueBinary), between their senders and the connection's thread.
  std::mutex outMu_;  // guards the fields below
  std::condition_variable outCv_;
  std::vector<std::shared_ptr<Call>> handoff_;  // handed over, not yet in queue_
  size_t queued_ = 0;      // bytes handed over and not yet on the wire
  uint64_t handed_ = 0;    // messages handed over
  uint64_t sent_ = 0;      // the last of them on the wire (they go in order)
  bool ioLooks_ = false;   // the connection's thread will look at handoff_ without a wake-up
  int roomWaiters_ = 0;
  int flushers_ = 0;
  base::Error outBroken_;  // broken_, for the senders
  std::atomic<bool> reading_{false};
  std::atomic<bool> closedHere_{false};
  std::atomic<bool> opened_{false};  // the socket is connected: Unsent may ask the system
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
