// Internal: one agent's WebSocket connection on the server's thread.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "provider/conn_limits.h"
#include "provider/runtime.h"
#include "provider/server.h"

namespace zelk::provider::detail {

namespace http = beast::http;
namespace websocket = beast::websocket;

class AgentConnImpl;

// What a connection needs from its server; called on the server's thread only.
class ConnHost {
 public:
  virtual ~ConnHost() = default;
  virtual HelloHandler CurrentHelloHandler() = 0;
  virtual void Upgraded(const std::shared_ptr<AgentConnImpl>& conn) = 0;
  virtual void Publish(const std::shared_ptr<AgentConnImpl>& conn) = 0;
};

class AgentConnImpl final : public AgentConn, public Cuttable, public std::enable_shared_from_this<AgentConnImpl> {
 public:
  // With an observer, messages go to it instead of being recorded.
  AgentConnImpl(std::shared_ptr<Runtime> rt, ConnHost* host, TLSStream stream, std::string target,
                std::shared_ptr<AgentObserver> observer, uint64_t readLimit, milliseconds helloTimeout,
                ConnCounter::Slot slot);

  // Server's thread: completes the upgrade, then reads the hello and everything after.
  void Start(http::request<http::string_body> req);
  void Cut() override;
  void Release() override;

  bool HasHello() const override { return hasHello_; }
  const proto::Hello& Hello() const override { return hello_; }
  bool SignatureValid() const override { return signatureValid_; }
  std::optional<proto::Envelope> Answer() const override { return answer_; }
  std::string SID() const override { return sid_; }
  std::string Target() const override { return target_; }
  std::string RemoteAddress() const override { return remote_; }

  base::Error Send(const proto::Envelope& env) override;
  base::Error SendRaw(std::string_view text) override;
  base::Error SendBinary(std::string_view data) override;
  void PostRaw(std::string text) override;
  void PostBinary(std::string data) override;
  uint64_t Buffered() const override { return buffered_.load(); }
  void PauseReading() override;
  void ResumeReading() override;

  std::optional<Received> NextWhere(std::function<bool(const Received&)> match, milliseconds timeout) override;
  std::vector<Received> All() const override;

  void Close(int code, std::string reason) override;
  void Drop() override;
  bool WaitClosed(milliseconds timeout) override;
  std::optional<int> CloseCode() const override;
  std::string CloseReason() const override;
  std::optional<Clock::time_point> ClosedAt() const override;

 protected:
  base::Result<uint64_t> sendNumbered(proto::Envelope env) override;

 private:
  using Done = std::shared_ptr<std::promise<base::Error>>;
  struct Op {
    enum Kind { kText, kBinary, kClose } kind = kText;
    std::string data;  // the message, or the close reason
    int code = 0;
    Done done;  // absent when nobody waits
  };

  // Server's thread only.
  void readHello();
  void onHello(Received rec);
  void refuse(std::string_view code, std::string message);
  void answer(const proto::Hello& hello);
  void readNext();
  void ended(const boost::system::error_code& ec);
  void enqueue(Op op);
  void writeNext();

  // Any thread: queue op on the server's thread and wait for it to go out.
  base::Error submit(Op op);
  // Any thread: queue op on the server's thread.
  void post(Op op);
  void dropQueue();
  void record(Received rec);
  Received received(bool binary);

  std::shared_ptr<Runtime> rt_;
  ConnHost* host_;  // server's thread only
  std::optional<websocket::stream<TLSStream>> ws_;
  const std::string target_;
  std::string remote_;
  const std::shared_ptr<AgentObserver> observer_;
  std::atomic<uint64_t> buffered_{0};  // bytes of queued messages
  const milliseconds helloTimeout_;
  std::optional<asio::steady_timer> helloTimer_;  // released with the socket (Release)
  ConnCounter::Slot slot_;  // given back when the connection ends

  // Set on the server's thread before the connection is published, constant after.
  bool hasHello_ = false;
  proto::Hello hello_;
  bool signatureValid_ = false;
  std::optional<proto::Envelope> answer_;
  std::string sid_;

  // Server's thread only.
  beast::flat_buffer buf_;
  std::deque<Op> queue_;
  bool writing_ = false;
  bool over_ = false;
  bool observed_ = false;  // the observer saw the hello, so it hears of the end
  bool reading_ = false;
  bool paused_ = false;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> received_;
  std::vector<bool> taken_;
  bool ended_ = false;
  Clock::time_point endedAt_;
  std::optional<int> closeCode_;
  std::string closeReason_;
};

}  // namespace zelk::provider::detail
