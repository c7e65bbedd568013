#include "provider/agent_conn.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "provider/hello.h"

namespace zelk::provider {

std::optional<Received> AgentConn::Next(milliseconds timeout, bool heartbeats) {
  return NextWhere(
      [heartbeats](const Received& r) { return heartbeats || !r.Decoded() || r.Env.Type != proto::kTypeHeartbeat; },
      timeout);
}

std::optional<Received> AgentConn::NextOfType(std::string_view type, milliseconds timeout) {
  return NextWhere([type](const Received& r) { return r.Decoded() && r.Env.Type == type; }, timeout);
}

std::optional<Received> AgentConn::NextReplyTo(uint64_t id, milliseconds timeout) {
  return NextWhere([id](const Received& r) { return r.Decoded() && r.Env.ReplyTo == id; }, timeout);
}

namespace detail {

using base::NewError;

namespace {

constexpr uint64_t kReadLimit = 64 * 1024 * 1024;  // far above anything an agent sends
constexpr std::chrono::seconds kSendTimeout{10};
constexpr size_t kMaxCloseReason = 123;  // what fits in a close frame
constexpr int kClosePolicy = 1008;
constexpr size_t kKeepBuffer = 256 * 1024;

}  // namespace

bool Runtime::Post(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  if (disabled_) return false;
  asio::post(*ioc_, std::move(fn));
  return true;
}

void Runtime::Disable() {
  std::lock_guard lk(mu_);
  disabled_ = true;
}

AgentConnImpl::AgentConnImpl(std::shared_ptr<Runtime> rt, ConnHost* host, TLSStream stream, std::string target,
                             std::shared_ptr<AgentObserver> observer, uint64_t readLimit,
                             milliseconds helloTimeout, ConnCounter::Slot slot)
    : rt_(std::move(rt)),
      host_(host),
      ws_(std::in_place, std::move(stream)),
      target_(std::move(target)),
      observer_(std::move(observer)),
      helloTimeout_(helloTimeout),
      helloTimer_(std::in_place, ws_->get_executor()),
      slot_(std::move(slot)) {
  boost::system::error_code ec;
  auto ep = beast::get_lowest_layer(*ws_).socket().remote_endpoint(ec);
  if (!ec) remote_ = ep.address().to_string();
  ws_->read_message_max(readLimit ? readLimit : kReadLimit);
}

void AgentConnImpl::Start(http::request<http::string_body> req) {
  beast::get_lowest_layer(*ws_).expires_never();
  ws_->set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
  auto self = shared_from_this();
  auto request = std::make_shared<http::request<http::string_body>>(std::move(req));
  ws_->async_accept(*request, [self, request](const boost::system::error_code& ec) {
    if (ec) {
      self->ended(ec);
      return;
    }
    if (!self->observer_) self->host_->Upgraded(self);
    self->readHello();
  });
}

void AgentConnImpl::Cut() {
  if (ws_) beast::get_lowest_layer(*ws_).close();
  slot_.reset();
}

void AgentConnImpl::Release() {
  helloTimer_.reset();
  ws_.reset();
}

Received AgentConnImpl::received(bool binary) {
  Received r;
  r.At = Clock::now();
  r.Binary = binary;
  r.Raw = beast::buffers_to_string(buf_.data());
  buf_.consume(buf_.size());
  if (!binary) {
    auto env = proto::DecodeEnvelope(r.Raw);
    if (env) {
      r.Env = std::move(*env);
    } else {
      r.DecodeError = env.err().Text();
    }
  }
  return r;
}

void AgentConnImpl::record(Received rec) {
  {
    std::lock_guard lk(mu_);
    // The hello is answered here, never handed out by Next*.
    taken_.push_back(received_.empty());
    received_.push_back(std::move(rec));
  }
  cv_.notify_all();
}

void AgentConnImpl::readHello() {
  auto self = shared_from_this();
  // A socket that never says hello is closed: idle upgrades must not pile up.
  helloTimer_->expires_after(helloTimeout_);
  helloTimer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!ec && self && !self->over_) self->Cut();
  });
  ws_->async_read(buf_, [self](const boost::system::error_code& ec, size_t) {
    self->helloTimer_->cancel();
    if (ec) {
      self->ended(ec);
      if (!self->observer_) self->host_->Publish(self);
      return;
    }
    self->onHello(self->received(self->ws_->got_binary()));
  });
}

void AgentConnImpl::onHello(Received rec) {
  bool isHello = rec.Decoded() && rec.Env.Type == proto::kTypeHello;
  proto::Hello hello;
  base::Error decodeErr = isHello ? rec.Env.Decode(hello) : base::Error();
  if (!observer_) record(std::move(rec));

  if (!isHello) {
    refuse(kCodeBadHello, "the first message must be a hello");
  } else if (decodeErr) {
    refuse(kCodeBadHello, "hello: " + decodeErr.Text());
  } else {
    hasHello_ = true;
    hello_ = hello;
    base::Error bad = VerifyHello(hello);
    signatureValid_ = !bad;
    if (bad) {
      refuse(kCodeBadSignature, "hello " + bad.Text());
    } else if (observer_) {
      observed_ = true;
      AgentObserver::Verdict v = observer_->OnHello(shared_from_this(), hello);
      if (v.Answer) {
        answer_ = std::move(v.Answer);
        proto::HelloOK ok;
        if (answer_->Type == proto::kTypeHelloOK && !answer_->Decode(ok)) sid_ = ok.SessionID;
        enqueue(Op{Op::kText, proto::EncodeEnvelope(*answer_), 0, nullptr});
      }
      if (v.Close) enqueue(Op{Op::kClose, "refused", kClosePolicy, nullptr});
    } else {
      answer(hello);
    }
  }
  if (!observer_) host_->Publish(shared_from_this());
  readNext();
}

void AgentConnImpl::refuse(std::string_view code, std::string message) {
  answer_ = ErrorMessage(std::string(code), std::move(message));
  enqueue(Op{Op::kText, proto::EncodeEnvelope(*answer_), 0, nullptr});
  enqueue(Op{Op::kClose, std::string(code), kClosePolicy, nullptr});
}

void AgentConnImpl::answer(const proto::Hello& hello) {
  HelloHandler handler = host_->CurrentHelloHandler();
  std::optional<proto::Envelope> reply = handler ? handler(hello) : DefaultHelloAnswer(hello);
  if (!reply) return;
  answer_ = std::move(reply);
  proto::HelloOK ok;
  if (answer_->Type == proto::kTypeHelloOK && !answer_->Decode(ok)) sid_ = ok.SessionID;
  enqueue(Op{Op::kText, proto::EncodeEnvelope(*answer_), 0, nullptr});
}

void AgentConnImpl::readNext() {
  if (paused_ || over_) return;
  reading_ = true;
  auto self = shared_from_this();
  ws_->async_read(buf_, [self](const boost::system::error_code& ec, size_t) {
    self->reading_ = false;
    if (ec) {
      self->ended(ec);
      return;
    }
    if (self->observer_) {
      Received r = self->received(self->ws_->got_binary());
      // A large message leaves a large buffer behind; idle agents should stay small.
      if (self->buf_.capacity() > kKeepBuffer) self->buf_ = beast::flat_buffer();
      if (self->observed_) self->observer_->OnMessage(self, r);
    } else {
      self->record(self->received(self->ws_->got_binary()));
    }
    self->readNext();
  });
}

void AgentConnImpl::PauseReading() { paused_ = true; }

void AgentConnImpl::ResumeReading() {
  if (!paused_) return;
  paused_ = false;
  if (!reading_ && !over_) readNext();
}

void AgentConnImpl::ended(const boost::system::error_code& ec) {
  if (over_) return;
  over_ = true;
  if (helloTimer_) helloTimer_->cancel();
  slot_.reset();
  std::optional<int> code;
  std::string reason;
  if (ec == websocket::error::closed) {
    code = ws_->reason().code;
    reason = ws_->reason().reason.c_str();
  } else {
    Cut();  // a broken connection is not used again
  }
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    endedAt_ = Clock::now();
    closeCode_ = code;
    closeReason_ = std::move(reason);
  }
  cv_.notify_all();
  if (!writing_) dropQueue();  // else the write under way fails and drops it
  if (observed_) observer_->OnClosed(shared_from_this());
}

void AgentConnImpl::dropQueue() {
  for (auto& op : queue_) {
    buffered_ -= op.data.size();
    if (op.done) op.done->set_value(NewError("connection closed"));
  }
  queue_.clear();
}

void AgentConnImpl::enqueue(Op op) {
  if (over_) {
    if (op.done) op.done->set_value(NewError("connection closed"));
    return;
  }
  buffered_ += op.data.size();
  queue_.push_back(std::move(op));
  if (!writing_) writeNext();
}

void AgentConnImpl::writeNext() {
  writing_ = !queue_.empty();
  if (!writing_) {
    if (observed_ && !over_) observer_->OnDrained(shared_from_this());
    return;
  }
  auto self = shared_from_this();
  auto written = [self](const boost::system::error_code& ec) {
    Op op = std::move(self->queue_.front());
    self->queue_.pop_front();
    self->buffered_ -= op.data.size();
    if (op.done) op.done->set_value(ec ? NewError("write: " + ec.message()) : base::Error());
    if (ec && self->observer_) {
      // A failed write leaves the stream unusable; what follows is not sent.
      self->writing_ = false;
      self->dropQueue();
      self->Cut();
      return;
    }
    self->writeNext();
  };
  Op& op = queue_.front();  // stays in place until written runs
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

base::Error AgentConnImpl::submit(Op op) {
  {
    std::lock_guard lk(mu_);
    if (ended_) return NewError("connection closed");
  }
  auto done = std::make_shared<std::promise<base::Error>>();
  std::future<base::Error> result = done->get_future();
  op.done = done;
  auto self = shared_from_this();
  if (!rt_->Post([self, op = std::move(op)]() mutable { self->enqueue(std::move(op)); })) {
    return NewError("server stopped");
  }
  if (result.wait_for(kSendTimeout) != std::future_status::ready) return NewError("write timed out");
  try {
    return result.get();
  } catch (const std::future_error&) {  // dropped unrun when the server stopped
    return NewError("server stopped");
  }
}

base::Error AgentConnImpl::Send(const proto::Envelope& env) { return SendRaw(proto::EncodeEnvelope(env)); }

base::Error AgentConnImpl::SendRaw(std::string_view text) { return submit(Op{Op::kText, std::string(text), 0, {}}); }

base::Error AgentConnImpl::SendBinary(std::string_view data) {
  return submit(Op{Op::kBinary, std::string(data), 0, {}});
}

void AgentConnImpl::post(Op op) {
  if (rt_->OnThread()) return enqueue(std::move(op));
  auto self = shared_from_this();
  rt_->Post([self, op = std::move(op)]() mutable { self->enqueue(std::move(op)); });
}

void AgentConnImpl::PostRaw(std::string text) { post(Op{Op::kText, std::move(text), 0, nullptr}); }

void AgentConnImpl::PostBinary(std::string data) { post(Op{Op::kBinary, std::move(data), 0, nullptr}); }

base::Result<uint64_t> AgentConnImpl::sendNumbered(proto::Envelope env) {
  env.ID = rt_->NextID();
  if (base::Error err = Send(env)) return err;
  return env.ID;
}

std::optional<Received> AgentConnImpl::NextWhere(std::function<bool(const Received&)> match, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::unique_lock lk(mu_);
  size_t checked = 0;
  for (;;) {
    for (size_t i = checked; i < received_.size(); ++i) {
      if (!taken_[i] && match(received_[i])) {
        taken_[i] = true;
        return received_[i];
      }
    }
    checked = received_.size();
    if (ended_) return std::nullopt;
    if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && received_.size() == checked) return std::nullopt;
  }
}

std::vector<Received> AgentConnImpl::All() const {
  std::lock_guard lk(mu_);
  return received_;
}

void AgentConnImpl::Close(int code, std::string reason) {
  if (reason.size() > kMaxCloseReason) reason.resize(kMaxCloseReason);
  post(Op{Op::kClose, std::move(reason), code, nullptr});
}

void AgentConnImpl::Drop() {
  auto self = shared_from_this();
  rt_->Post([self] { self->Cut(); });
}

bool AgentConnImpl::WaitClosed(milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [this] { return ended_; });
}

std::optional<int> AgentConnImpl::CloseCode() const {
  std::lock_guard lk(mu_);
  return closeCode_;
}

std::string AgentConnImpl::CloseReason() const {
  std::lock_guard lk(mu_);
  return closeReason_;
}

std::optional<Clock::time_point> AgentConnImpl::ClosedAt() const {
  std::lock_guard lk(mu_);
  if (!ended_) return std::nullopt;
  return endedAt_;
}

}  // namespace detail
}  // namespace zelk::provider
