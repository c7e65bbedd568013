// Encoding and decoding the two heaviest messages: a 16 KiB piece of command
// output, and a folder listing at its 5,000-entry limit. Whole envelopes, as
// they go over the socket.
#include <benchmark/benchmark.h>

#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::proto {
namespace {

ExecOutput Output() {
  ExecOutput o;
  o.StreamID = "3f2a9c1e-output";
  o.Stream = "stdout";
  // Typical console text: mostly ASCII, some quotes, backslashes, tabs and line ends.
  const std::string line = "C:\\Users\\ann\\Documents\\report \"final\".docx\t  12,345 bytes <ok>\r\n";
  while (o.Data.size() < 16384) o.Data += line;
  o.Data.resize(16384);
  return o;
}

FileListResult Listing() {
  FileListResult r;
  r.Path = "C:\\Users\\ann\\Documents";
  r.Parent = "C:\\Users\\ann";
  r.Sep = "\\";
  for (int i = 0; i < 5000; i++) {
    FileEntry e;
    e.Name = "document-" + std::to_string(i) + ".txt";
    e.Path = r.Path + "\\" + e.Name;
    e.IsDir = i < 100;
    e.Size = e.IsDir ? 0 : 1000 + i * 37;
    e.ModTime = "2024-05-17T09:21:44Z";
    e.Mode = e.IsDir ? "drwxrwxrwx" : "-rw-rw-rw-";
    r.Entries.push_back(std::move(e));
  }
  r.Error = "listing truncated at 5000 entries";
  return r;
}

template <class T>
void Encode(benchmark::State& state, const T& payload, std::string_view type) {
  size_t bytes = 0;
  for (auto _ : state) {
    Envelope e = NewEnvelope(type, "2b9d5f0e-8c1a-4e7b-9f3d-6a2c1e0b7d45", payload);
    e.ReplyTo = 41;
    std::string text = EncodeEnvelope(e);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["msg_bytes"] = static_cast<double>(bytes);
}

template <class T>
void Decode(benchmark::State& state, const T& payload, std::string_view type) {
  Envelope e = NewEnvelope(type, "2b9d5f0e-8c1a-4e7b-9f3d-6a2c1e0b7d45", payload);
  const std::string text = EncodeEnvelope(e);
  for (auto _ : state) {
    auto env = DecodeEnvelope(text);
    T out;
    if (!env.ok() || env->Decode(out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EncodeExecOutput16K(benchmark::State& state) { Encode(state, Output(), kTypeExecOutput); }
void BM_DecodeExecOutput16K(benchmark::State& state) { Decode(state, Output(), kTypeExecOutput); }
void BM_EncodeFileList5000(benchmark::State& state) { Encode(state, Listing(), kTypeFileListResult); }
void BM_DecodeFileList5000(benchmark::State& state) { Decode(state, Listing(), kTypeFileListResult); }

BENCHMARK(BM_EncodeExecOutput16K);
BENCHMARK(BM_DecodeExecOutput16K);
BENCHMARK(BM_EncodeFileList5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFileList5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::proto
