// The Windows WebRTC tests' line to their aiortc viewer (webrtc_viewer.py, started beside the
// program by webrtc-wine-netns): JSON lines over TCP on the namespace's loopback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <boost/asio.hpp>

#include "base/error.h"
#include "base/json.h"

namespace zelk::testing {

struct ViewerMsg {
  std::string Type;
  std::string SDP;
  std::string Candidate;
  std::string State;
  std::string Label;
  std::string Text;
  std::string Data;
  std::string Error;
  int64_t Size = 0;
  bool Last = false;
  bool Trickle = false;  // the viewer's candidates go out one by one, before its answer
  int64_t FW = 0, FH = 0, X = 0, Y = 0, W = 0, H = 0, JW = 0, JH = 0;
  static constexpr auto Fields() {
    namespace json = base::json;
    using R = ViewerMsg;
    return std::tuple{json::Field("type", &R::Type),   json::Omit("sdp", &R::SDP),     json::Omit("candidate", &R::Candidate),
                      json::Omit("state", &R::State),  json::Omit("label", &R::Label), json::Omit("text", &R::Text),
                      json::Omit("data", &R::Data),    json::Omit("error", &R::Error), json::Omit("size", &R::Size),
                      json::Omit("last", &R::Last),    json::Omit("trickle", &R::Trickle),
                      json::Omit("fw", &R::FW),       json::Omit("fh", &R::FH),
                      json::Omit("x", &R::X),          json::Omit("y", &R::Y),         json::Omit("w", &R::W),
                      json::Omit("h", &R::H),          json::Omit("jw", &R::JW),       json::Omit("jh", &R::JH)};
  }
};

// Connects to the viewer named by ZELK_VIEWER_PORT; its messages queue up for Next.
class ViewerLink {
 public:
  ViewerLink() = default;
  ~ViewerLink() { Close(); }
  ViewerLink(const ViewerLink&) = delete;
  ViewerLink& operator=(const ViewerLink&) = delete;

  // "" or why not.
  std::string Connect() {
    const char* port = std::getenv("ZELK_VIEWER_PORT");
    if (!port || !*port) return "ZELK_VIEWER_PORT is not set (run under webrtc-wine-netns)";
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"),
                                      static_cast<unsigned short>(std::stoi(port)));
    sock_.connect(ep, ec);
    if (ec) return "connect to the viewer: " + ec.message();
    reader_ = std::thread([this] { readLoop(); });
    return "";
  }

  void Send(const ViewerMsg& m) {
    std::string line = base::json::Encode(m) + "\n";
    std::lock_guard lk(writeMu_);
    boost::system::error_code ec;
    boost::asio::write(sock_, boost::asio::buffer(line), ec);
  }

  // A text message the viewer sends on one of its channels.
  void SendText(const std::string& label, const std::string& data) {
    ViewerMsg m;
    m.Type = "send";
    m.Label = label;
    m.Data = data;
    Send(m);
  }

  // The next queued message of the given type (any type when empty), or none when the time is up.
  std::optional<ViewerMsg> Next(const std::string& type, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (type.empty() || it->Type == type) {
          ViewerMsg m = std::move(*it);
          queue_.erase(it);
          return m;
        }
      }
      if (ended_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      cv_.wait_until(lk, deadline);
    }
  }

  void Close() {
    boost::system::error_code ec;
    sock_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    if (reader_.joinable()) reader_.join();
    sock_.close(ec);
  }

 private:
  void readLoop() {
    boost::asio::streambuf buf;
    for (;;) {
      boost::system::error_code ec;
      size_t n = boost::asio::read_until(sock_, buf, '\n', ec);
      if (ec) break;
      std::string line(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_begin(buf.data()) + n);
      buf.consume(n);
      ViewerMsg m;
      if (base::json::Decode(line, m)) continue;
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(m));
      cv_.notify_all();
    }
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket sock_{io_};
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ViewerMsg> queue_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace zelk::testing
