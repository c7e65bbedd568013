// Throughput of a command's output from the child's pipe to finished
// exec_output messages, for a command printing 200 MB. The child only copies
// a prepared file (cat), so the numbers measure the agent's side: pipe reads,
// the UTF-8 cut, and (in the full variant) the JSON envelope.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "execx/run.h"
#include "proto/envelope.h"

namespace zelk::execx {
namespace {

constexpr int64_t kBytes = 200'000'000;

// A temporary file of about kBytes made of whole lines; removed at exit.
class Source {
 public:
  explicit Source(const std::string& line) {
    path_ = std::filesystem::temp_directory_path() /
            ("zelk-bench-" + std::to_string(::getpid()) + "-" + std::to_string(std::hash<std::string>()(line)));
    std::string block;
    while (block.size() < (1 << 20)) block += line + "\n";
    std::ofstream f(path_, std::ios::binary);
    for (; size_ + static_cast<int64_t>(block.size()) <= kBytes; size_ += static_cast<int64_t>(block.size())) {
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~Source() { std::filesystem::remove(path_); }
  std::string Command() const { return "cat '" + path_.string() + "'"; }
  int64_t Size() const { return size_; }

 private:
  std::filesystem::path path_;
  int64_t size_ = 0;
};

const Source& ASCII() {
  static Source s("0123456789abcdefghijklmnopqrstuvwxyz");
  return s;
}

// Two-, three- and four-byte characters, so reads often end inside one.
const Source& UTF8() {
  static Source s("h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac \xf0\x9f\x98\x80 \xe6\x97\xa5\xe6\x9c\xac");
  return s;
}

void RunCommand(benchmark::State& state, const Source& src, bool envelopes) {
  for (auto _ : state) {
    std::atomic<int64_t> data{0};
    proto::Exec req;
    req.StreamID = "bench";
    req.Shell = "sh";
    req.Cmd = src.Command();
    proto::ExecExit exit = Run(base::Background(), req, [&](const proto::ExecOutput& out) {
      if (envelopes) {
        std::string msg = proto::EncodeEnvelope(proto::NewEnvelope(proto::kTypeExecOutput, "sid", out));
        benchmark::DoNotOptimize(msg);
      }
      data += static_cast<int64_t>(out.Data.size());
    });
    if (exit.ExitCode != 0 || data != src.Size()) state.SkipWithError("command failed");
  }
  state.SetBytesProcessed(state.iterations() * src.Size());
}

// The whole way to exec_output message texts.
void BM_ExecOutput(benchmark::State& state) { RunCommand(state, ASCII(), true); }
void BM_ExecOutputUTF8(benchmark::State& state) { RunCommand(state, UTF8(), true); }
// Pipe reads and the UTF-8 cut only, to tell the pump's share from the JSON encoder's.
void BM_ExecPump(benchmark::State& state) { RunCommand(state, ASCII(), false); }
void BM_ExecPumpUTF8(benchmark::State& state) { RunCommand(state, UTF8(), false); }

BENCHMARK(BM_ExecOutput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExecOutputUTF8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExecPump)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExecPumpUTF8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace zelk::execx
