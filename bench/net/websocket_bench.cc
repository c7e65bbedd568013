// Binary messages echoed over the pinned WebSocket client, against the same bytes
// echoed over a bare TLS stream in the same run. The message size is that of a full
// file chunk frame (16-byte header + 64 KiB). At the end the program prints both
// throughputs and their ratio; the goal is a ratio of at least 0.70.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>
#include <map>
#include <thread>

#include "base/context.h"
#include "net/websocket.h"
#include "testutil/certs.h"
#include "testutil/tls_server.h"

namespace {

namespace asio = boost::asio;
using namespace zelk;

constexpr size_t kMessage = 16 + 65536;
constexpr int kPerIteration = 128;  // about 8 MiB each way per iteration

const testutil::Identity& identity() {
  static const testutil::Identity id = testutil::NewServerIdentity();
  return id;
}

testutil::TLSServerOptions serverOpts() { return {identity().cert.PEM(), identity().key.PEM(), 0, false}; }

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
  testutil::TLSServer server(serverOpts(), rawEcho);
  asio::io_context ioc;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
  ctx.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> s(ioc, ctx);
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port()});
  s.next_layer().set_option(asio::ip::tcp::no_delay(true));
  s.handshake(asio::ssl::stream_base::client);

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
  boost::system::error_code ec;
  s.next_layer().close(ec);
}

void BM_WebSocketEcho(benchmark::State& state) {
  testutil::TLSServer server(serverOpts(), testutil::ServeWebSocket(wsEcho));
  auto tls = net::TLSConfig({identity().key.Pin()});
  net::URL url = *net::ParseURL(server.URL("/agent/v1/ws"));
  url.Scheme = "wss";
  auto ws = net::DialWebSocket(base::Background(), url, *tls, {.ReadLimit = 4 << 20});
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

// Prints the usual table and remembers each benchmark's median throughput for the summary.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !rates.count(r.run_name.function_name)))
        rates[r.run_name.function_name] = it->second;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  // The machines are shared: by default both benchmarks run several times, interleaved,
  // and the summary compares medians. Flags given on the command line come later and win.
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=7", mix = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps.data());
  args.push_back(mix.data());
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto raw = reporter.rates.find("BM_RawTLSEcho"), ws = reporter.rates.find("BM_WebSocketEcho");
  if (raw != reporter.rates.end() && ws != reporter.rates.end() && raw->second > 0) {
    std::printf("median: raw TLS echo %.0f MB/s, WebSocket echo %.0f MB/s, ratio %.2f (goal >= 0.70)\n", raw->second / 1e6,
                ws->second / 1e6, ws->second / raw->second);
  }
  benchmark::Shutdown();
  return 0;
}
