// Binary messages echoed over the pinned WebSocket client, against the same bytes
// echoed over a bare TLS stream in the same run. The message size is that of a full
// file chunk frame (16-byte header + 64 KiB). At the end the program prints both
// throughputs and their ratio; the goal is a ratio of at least 0.70.
#include <benchmark/benchmark.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <functional>
#include <thread>

#include "base/context.h"
#include "benchutil/loopback.h"
#include "benchutil/summary.h"

namespace {

namespace asio = boost::asio;
using namespace zelk;

constexpr size_t kMessage = 16 + 65536;
constexpr int kPerIteration = 128;  // about 8 MiB each way per iteration

void rawEcho(testutil::TLSStream& s) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    size_t n = s.read_some(asio::buffer(buf));
    asio::write(s, asio::buffer(buf.data(), n));
  }
}

void wsEcho(testutil::WSStream& ws) {
  ws.read_message_max(1 << 20);
  ws.auto_fragment(false);
  boost::beast::flat_buffer buf;
  for (;;) {
    ws.read(buf);
    ws.binary(true);
    ws.write(buf.data());
    buf.consume(buf.size());
  }
}

void BM_RawTLSEcho(benchmark::State& state) {
  testutil::TLSServer server(benchutil::ServerOptions(), rawEcho);
  benchutil::RawTLSClient client(server.Port());
  auto& s = client.Stream();
  auto& ioc = client.Context;

  std::string out(kMessage, '\x5a');
  std::vector<char> in(1 << 16);
  for (auto _ : state) {
    int sent = 0;
    size_t received = 0;
    std::function<void()> writeNext = [&] {
      if (sent == kPerIteration) return;
      sent++;
      asio::async_write(s, asio::buffer(out), [&](boost::system::error_code ec, size_t) {
        if (!ec) writeNext();
      });
    };
    std::function<void()> readNext = [&] {
      if (received == kMessage * kPerIteration) return;
      s.async_read_some(asio::buffer(in), [&](boost::system::error_code ec, size_t n) {
        received += n;
        if (!ec) readNext();
      });
    };
    writeNext();
    readNext();
    ioc.run();
    ioc.restart();
    if (received != kMessage * kPerIteration) state.SkipWithError("echo broke off");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration * kMessage);
}

void BM_WebSocketEcho(benchmark::State& state) {
  testutil::TLSServer server(benchutil::ServerOptions(), testutil::ServeWebSocket(wsEcho));
  auto ws = benchutil::DialPinned(server, 4 << 20);
  if (!ws.ok()) {
    state.SkipWithError(ws.err().Text().c_str());
    return;
  }
  std::string out(kMessage, '\x5a');
  for (auto _ : state) {
    std::thread writer([&] {
      for (int i = 0; i < kPerIteration; i++) {
        if ((*ws)->WriteBinary(base::Background(), out)) return;
      }
    });
    size_t received = 0;
    for (int i = 0; i < kPerIteration; i++) {
      auto m = (*ws)->Read(base::Background());
      if (!m.ok()) break;
      received += m->Data.size();
    }
    writer.join();
    if (received != kMessage * kPerIteration) state.SkipWithError("echo broke off");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPerIteration * kMessage);
  (*ws)->CloseNow();
}

BENCHMARK(BM_RawTLSEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebSocketEcho)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zelk::benchutil::RunAndCompare(argc, argv, {{"echo", "BM_RawTLSEcho", "BM_WebSocketEcho"}});
}
