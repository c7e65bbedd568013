// A plain Boost.Beast WebSocket-over-TLS client for testing the provider's server with
// something other than our own client: TLS 1.3 (or as told), the server's key checked
// against a pin, every operation bounded by a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::provider::test {

using std::chrono::milliseconds;

struct DialOptions {
  std::string Target = "/agent/v1/ws";
  std::string Pin;          // the server key's pin; the dial fails when it differs
  bool OnlyTLS12 = false;   // offer TLS 1.2 and nothing newer
};

class WSClient {
 public:
  struct Frame {
    bool Binary = false;
    std::string Data;
  };
  // How a read ended when it returned no frame.
  struct End {
    bool TimedOut = false;
    bool CloseFrame = false;  // the server closed with a close message
    int Code = 0;
    std::string Reason;
    std::string Error;  // the error otherwise
  };

  // Connects to 127.0.0.1:port and upgrades. On failure returns null with error set and,
  // when the server answered the upgrade with another status, that status.
  static std::unique_ptr<WSClient> Dial(uint16_t port, const DialOptions& opts, std::string* error,
                                        int* status = nullptr);
  ~WSClient();

  bool WriteText(std::string_view text);
  bool WriteBinary(std::string_view data);
  std::optional<Frame> Read(milliseconds timeout, End* end = nullptr);
  // Reads a text message (binary ones are a failure).
  std::optional<std::string> ReadText(milliseconds timeout);
  bool Close(int code, std::string_view reason);
  std::string TLSVersion() const;

 private:
  struct Impl;
  explicit WSClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::provider::test
