// File transfers over the pinned WebSocket client, each against a bare TLS stream
// carrying the same bytes in the same run. A download reads a 64 MiB file through
// files::OpenForDownload and files::Chunks, frames each 64 KiB chunk and writes it as
// one binary message to a peer that checks and counts the frames; an upload receives
// the peer's frames and writes them through files::StartUpload, Write and Finish (which
// syncs the file and renames it into place). The bare TLS streams carry the same frames
// back to back, one write per frame. Throughput counts file bytes; the goal is a ratio
// of at least 0.80 for the download (which also reads and hashes the file, as the bare
// stream does not) and 0.85 for the upload.
//
// An upload must be on disk before it is acknowledged, and on a machine whose disk
// takes longer than the network, no transport comes near a stream that only
// receives. So the upload's goal is measured against a bare TLS stream that stores the
// file the same way (files::Upload, sync included): the ratio is what the WebSocket
// path adds. The comparison with a stream that stores nothing is printed too.
//
// The files live in the system's temporary folder (TMPDIR), so an upload's sync costs
// what that file system's sync costs; the FilesOnly benchmarks show the file side
// alone (hash, reads, writes, sync) without any network.
#include <benchmark/benchmark.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "base/context.h"
#include "benchutil/loopback.h"
#include "benchutil/summary.h"
#include "files/download.h"
#include "files/upload.h"
#include "proto/frame.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace zelk;

constexpr int64_t kFileSize = 64 << 20;
constexpr uint32_t kShort = 0x01020304;
constexpr uint64_t kTransfer = 77;
constexpr char kDone[] = "done";
constexpr auto kAllowance = std::chrono::seconds(30);  // what the agent allows each frame

// The transfer's file and its frames, made once.
struct Fixture {
  std::filesystem::path dir;
  std::string source;  // the file a download reads
  std::string dest;    // where an upload writes
  std::vector<std::string> frames;
  size_t frameBytes = 0;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("zelk-files-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    source = (dir / "source.bin").string();
    dest = (dir / "dest.bin").string();
    std::string data(static_cast<size_t>(kFileSize), '\0');
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    for (size_t off = 0; off < data.size(); off += files::kChunkSize) {
      auto f = proto::EncodeFrame(kShort, kTransfer, static_cast<uint32_t>(frames.size()),
                                  std::string_view(data).substr(off, files::kChunkSize));
      frameBytes += f->size();
      frames.push_back(std::move(*f));
    }
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// ---- Peers ----

// Takes a download's frames, checking their order, and says "done" after the last one.
void downloadPeer(testutil::WSStream& ws) {
  ws.read_message_max(1 << 20);
  beast::flat_buffer buf;
  for (;;) {
    int64_t received = 0;
    for (uint32_t index = 0; received < kFileSize; index++) {
      ws.read(buf);
      auto f = proto::DecodeFrame(std::string_view(static_cast<const char*>(buf.data().data()), buf.size()));
      if (!f.ok() || f->Index != index || f->TransferID != kTransfer) return;
      received += static_cast<int64_t>(f->Data.size());
      buf.consume(buf.size());
    }
    ws.text(true);
    ws.write(asio::buffer(kDone, sizeof kDone - 1));
  }
}

// Sends the file's frames for each request.
void uploadPeer(testutil::WSStream& ws) {
  ws.auto_fragment(false);
  beast::flat_buffer buf;
  for (;;) {
    ws.read(buf);
    buf.consume(buf.size());
    ws.binary(true);
    for (const auto& f : fixture().frames) ws.write(asio::buffer(f));
  }
}

void rawSink(testutil::TLSStream& s) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    for (size_t received = 0; received < fixture().frameBytes;) received += s.read_some(asio::buffer(buf));
    asio::write(s, asio::buffer(kDone, 1));
  }
}

void rawSource(testutil::TLSStream& s) {
  char request;
  for (;;) {
    asio::read(s, asio::buffer(&request, 1));
    for (const auto& f : fixture().frames) asio::write(s, asio::buffer(f));
  }
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize); }

// ---- Bare TLS ----

void BM_RawTLSDownload(benchmark::State& state) {
  const auto& frames = fixture().frames;
  testutil::TLSServer server(benchutil::ServerOptions(), rawSink);
  benchutil::RawTLSClient client(server.Port());
  auto& s = client.Stream();
  for (auto _ : state) {
    size_t next = 0;
    std::function<void()> writeNext = [&] {
      if (next == frames.size()) return;
      asio::async_write(s, asio::buffer(frames[next++]), [&](boost::system::error_code ec, size_t) {
        if (!ec) writeNext();
      });
    };
    char done = 0;
    boost::system::error_code readErr;
    asio::async_read(s, asio::buffer(&done, 1), [&](boost::system::error_code ec, size_t) { readErr = ec; });
    writeNext();
    client.Context.run();
    client.Context.restart();
    if (readErr || next != frames.size()) state.SkipWithError("transfer broke off");
  }
  setBytes(state);
}

void BM_RawTLSUpload(benchmark::State& state) {
  const Fixture& fx = fixture();
  testutil::TLSServer server(benchutil::ServerOptions(), rawSource);
  benchutil::RawTLSClient client(server.Port());
  auto& s = client.Stream();
  std::vector<char> in(1 << 16);
  for (auto _ : state) {
    asio::write(s, asio::buffer("u", 1));
    size_t received = 0;
    boost::system::error_code ec;
    while (received < fx.frameBytes && !ec) received += s.read_some(asio::buffer(in), ec);
    if (ec) state.SkipWithError("transfer broke off");
  }
  setBytes(state);
}

// The same frames, read one by one off the bare stream and stored as an upload stores them.
void BM_RawTLSUploadToFile(benchmark::State& state) {
  const Fixture& fx = fixture();
  testutil::TLSServer server(benchutil::ServerOptions(), rawSource);
  benchutil::RawTLSClient client(server.Port());
  auto& s = client.Stream();
  std::string in;
  for (auto _ : state) {
    auto up = files::StartUpload(fx.dest, kFileSize, true);
    if (!up.ok()) return state.SkipWithError(up.err().Text().c_str());
    asio::write(s, asio::buffer("u", 1));
    for (const auto& frame : fx.frames) {
      in.resize(frame.size());
      boost::system::error_code ec;
      asio::read(s, asio::buffer(in), ec);
      if (ec) return state.SkipWithError("transfer broke off");
      auto f = proto::DecodeFrame(in);
      if (!f.ok()) return state.SkipWithError("stray frame");
      if (base::Error err = (*up)->Write(f->Index, f->Data)) return state.SkipWithError(err.Text().c_str());
    }
    auto sha = (*up)->Finish();
    if (!sha.ok()) return state.SkipWithError(sha.err().Text().c_str());
  }
  setBytes(state);
}

// ---- Through the agent's files and WebSocket code ----

void BM_WebSocketDownload(benchmark::State& state) {
  const auto& path = fixture().source;
  testutil::TLSServer server(benchutil::ServerOptions(), testutil::ServeWebSocket(downloadPeer));
  auto ws = benchutil::DialPinned(server, 4 << 20);
  if (!ws.ok()) return state.SkipWithError(ws.err().Text().c_str());
  for (auto _ : state) {
    auto dl = files::OpenForDownload(path);
    if (!dl.ok()) return state.SkipWithError(dl.err().Text().c_str());
    auto sha = files::Chunks(*dl->file, dl->size, [&](uint32_t index, std::string_view data) -> base::Error {
      std::string frame = (*ws)->Buffer();
      if (base::Error err = proto::AppendFrame(frame, kShort, kTransfer, index, data)) return err;
      return (*ws)->QueueBinary(base::Background(), kAllowance, std::move(frame));
    });
    if (!sha.ok()) return state.SkipWithError(sha.err().Text().c_str());
    if (base::Error err = (*ws)->Flush(base::Background())) return state.SkipWithError(err.Text().c_str());
    auto done = (*ws)->Read(base::Background());
    if (!done.ok() || done->Data != kDone) return state.SkipWithError("the peer did not take the whole file");
  }
  setBytes(state);
  (*ws)->CloseNow();
}

void BM_WebSocketUpload(benchmark::State& state) {
  const auto& dest = fixture().dest;
  testutil::TLSServer server(benchutil::ServerOptions(), testutil::ServeWebSocket(uploadPeer));
  auto ws = benchutil::DialPinned(server, 4 << 20);
  if (!ws.ok()) return state.SkipWithError(ws.err().Text().c_str());
  for (auto _ : state) {
    auto up = files::StartUpload(dest, kFileSize, true);
    if (!up.ok()) return state.SkipWithError(up.err().Text().c_str());
    if (base::Error err = (*ws)->WriteText(base::Background(), "put")) return state.SkipWithError(err.Text().c_str());
    while (!(*up)->Complete()) {
      auto m = (*ws)->Read(base::Background());
      if (!m.ok()) return state.SkipWithError(m.err().Text().c_str());
      auto f = proto::DecodeFrame(m->Data);
      if (!f.ok() || f->Short != kShort || f->TransferID != kTransfer) return state.SkipWithError("stray frame");
      if (base::Error err = (*up)->Write(f->Index, f->Data)) return state.SkipWithError(err.Text().c_str());
    }
    auto sha = (*up)->Finish();
    if (!sha.ok()) return state.SkipWithError(sha.err().Text().c_str());
  }
  setBytes(state);
  (*ws)->CloseNow();
}

// ---- The file side alone, for reference: what the disk and the hash cost ----

void BM_FilesOnlyDownload(benchmark::State& state) {
  const auto& path = fixture().source;
  for (auto _ : state) {
    auto dl = files::OpenForDownload(path);
    if (!dl.ok()) return state.SkipWithError(dl.err().Text().c_str());
    auto sha = files::Chunks(*dl->file, dl->size, [](uint32_t, std::string_view) { return base::Error(); });
    if (!sha.ok()) return state.SkipWithError(sha.err().Text().c_str());
  }
  setBytes(state);
}

void BM_FilesOnlyUpload(benchmark::State& state) {
  const Fixture& fx = fixture();
  for (auto _ : state) {
    auto up = files::StartUpload(fx.dest, kFileSize, true);
    if (!up.ok()) return state.SkipWithError(up.err().Text().c_str());
    for (const auto& frame : fx.frames) {
      auto f = proto::DecodeFrame(frame);
      if (base::Error err = (*up)->Write(f->Index, f->Data)) return state.SkipWithError(err.Text().c_str());
    }
    auto sha = (*up)->Finish();
    if (!sha.ok()) return state.SkipWithError(sha.err().Text().c_str());
  }
  setBytes(state);
}

// The CPU column is the whole process's (both peers and every thread), which a busy
// machine disturbs less than the wall time.
#define TRANSFER_BENCHMARK(fn) BENCHMARK(fn)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)
TRANSFER_BENCHMARK(BM_RawTLSDownload);
TRANSFER_BENCHMARK(BM_WebSocketDownload);
TRANSFER_BENCHMARK(BM_RawTLSUpload);
TRANSFER_BENCHMARK(BM_RawTLSUploadToFile);
TRANSFER_BENCHMARK(BM_WebSocketUpload);
TRANSFER_BENCHMARK(BM_FilesOnlyDownload);
TRANSFER_BENCHMARK(BM_FilesOnlyUpload);

}  // namespace

int main(int argc, char** argv) {
  return zelk::benchutil::RunAndCompare(argc, argv,
                                        {{"download", "BM_RawTLSDownload", "BM_WebSocketDownload", true, 0.80},
                                         {"upload", "BM_RawTLSUploadToFile", "BM_WebSocketUpload", true, 0.85},
                                         {"upload, bare stream storing nothing", "BM_RawTLSUpload",
                                          "BM_WebSocketUpload", false}});
}
