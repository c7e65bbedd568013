// Encoding and decoding the two heaviest messages: a 16 KiB piece of command
// output, and a folder listing at its 5,000-entry limit. Whole envelopes, as
// they go over the socket, each beside Boost.JSON (the parser we read with)
// doing the same job on the same message in the same run: `serialize` of the
// message held as a tree, and `parse` of our encoder's bytes into a tree.
//
// Throughput counts our message's bytes on both sides, so a ratio is the
// inverse of the time ratio: encoding within 1.3x of serialize's time is a
// ratio of at least 0.77, decoding (envelope and record) within 1.5x of
// parse's time at least 0.67.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "benchutil/summary.h"
#include "proto/envelope.h"
#include "proto/messages.h"

namespace zelk::proto {
namespace {

constexpr std::string_view kSID = "2b9d5f0e-8c1a-4e7b-9f3d-6a2c1e0b7d45";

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
std::string Message(const T& payload, std::string_view type) {
  Envelope e = NewEnvelope(type, kSID, payload);
  e.ReplyTo = 41;
  return EncodeEnvelope(e);
}

template <class T>
void Encode(benchmark::State& state, const T& payload, std::string_view type) {
  size_t bytes = 0;
  for (auto _ : state) {
    Envelope e = NewEnvelope(type, kSID, payload);
    e.ReplyTo = 41;
    std::string text = EncodeEnvelope(std::move(e));  // as the client sends
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["msg_bytes"] = static_cast<double>(bytes);
}

template <class T>
void Decode(benchmark::State& state, const T& payload, std::string_view type) {
  const std::string text = Message(payload, type);
  for (auto _ : state) {
    auto env = DecodeEnvelope(text);
    T out;
    if (!env.ok() || env->Decode(out)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same message as a Boost.JSON tree, written out.
void BoostSerialize(benchmark::State& state, const std::string& ours) {
  const boost::json::value tree = boost::json::parse(ours);
  for (auto _ : state) {
    std::string text = boost::json::serialize(tree);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours.size()));
}

// Our encoder's bytes read into a Boost.JSON tree.
void BoostParse(benchmark::State& state, const std::string& ours) {
  for (auto _ : state) {
    boost::system::error_code ec;
    boost::json::value tree = boost::json::parse(ours, ec);
    if (ec) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours.size()));
}

void BM_EncodeExecOutput16K(benchmark::State& state) { Encode(state, Output(), kTypeExecOutput); }
void BM_DecodeExecOutput16K(benchmark::State& state) { Decode(state, Output(), kTypeExecOutput); }
void BM_BoostSerializeExecOutput16K(benchmark::State& state) {
  BoostSerialize(state, Message(Output(), kTypeExecOutput));
}
void BM_BoostParseExecOutput16K(benchmark::State& state) { BoostParse(state, Message(Output(), kTypeExecOutput)); }
void BM_EncodeFileList5000(benchmark::State& state) { Encode(state, Listing(), kTypeFileListResult); }
void BM_DecodeFileList5000(benchmark::State& state) { Decode(state, Listing(), kTypeFileListResult); }
void BM_BoostSerializeFileList5000(benchmark::State& state) {
  BoostSerialize(state, Message(Listing(), kTypeFileListResult));
}
void BM_BoostParseFileList5000(benchmark::State& state) { BoostParse(state, Message(Listing(), kTypeFileListResult)); }

BENCHMARK(BM_EncodeExecOutput16K);
BENCHMARK(BM_BoostSerializeExecOutput16K);
BENCHMARK(BM_DecodeExecOutput16K);
BENCHMARK(BM_BoostParseExecOutput16K);
BENCHMARK(BM_EncodeFileList5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSerializeFileList5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFileList5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParseFileList5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::proto

int main(int argc, char** argv) {
  constexpr double kEncode = 1 / 1.3, kDecode = 1 / 1.5;
  return zelk::benchutil::RunAndCompare(
      argc, argv,
      {{"exec_output encode", "BM_BoostSerializeExecOutput16K", "BM_EncodeExecOutput16K", true, kEncode},
       {"exec_output decode", "BM_BoostParseExecOutput16K", "BM_DecodeExecOutput16K", true, kDecode},
       {"file_list_result encode", "BM_BoostSerializeFileList5000", "BM_EncodeFileList5000", true, kEncode},
       {"file_list_result decode", "BM_BoostParseFileList5000", "BM_DecodeFileList5000", true, kDecode}});
}
