#include "benchutil/summary.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace zelk::benchutil {

namespace {

// Prints the usual table and remembers each benchmark's median throughput.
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

int RunAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=7", mix = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps.data());
  args.push_back(mix.data());
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& c : comparisons) {
    auto base = reporter.rates.find(c.Baseline), measured = reporter.rates.find(c.Measured);
    if (base == reporter.rates.end() || measured == reporter.rates.end() || base->second <= 0) continue;
    char goal[32] = "";
    if (c.Goal) std::snprintf(goal, sizeof goal, " (goal >= %.2f)", c.Min);
    std::printf("median %s: %s %.0f MB/s, %s %.0f MB/s, ratio %.2f%s\n", c.Label.c_str(), c.Baseline.c_str(),
                base->second / 1e6, c.Measured.c_str(), measured->second / 1e6, measured->second / base->second, goal);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace zelk::benchutil
