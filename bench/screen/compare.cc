#include "compare.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace zelk::benchscreen {

namespace {

std::vector<Comparison>& Registered() {
  static std::vector<Comparison> all;
  return all;
}

// Prints the usual table and remembers each benchmark's median wall time.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const std::string& name = r.run_name.function_name;
      if (!median && !(r.run_type == Run::RT_Iteration && !seconds.count(name))) continue;
      seconds[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

bool Compare(Comparison c) {
  Registered().push_back(std::move(c));
  return true;
}

}  // namespace zelk::benchscreen

int main(int argc, char** argv) {
  using zelk::benchscreen::Registered;
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=9", mix = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps.data());
  args.push_back(mix.data());
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);  // later flags win
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  zelk::benchscreen::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");  // the table's last line ends in a colour code
  for (const auto& c : Registered()) {
    auto base = reporter.seconds.find(c.Baseline), measured = reporter.seconds.find(c.Measured);
    if (base == reporter.seconds.end() || measured == reporter.seconds.end() || base->second <= 0) continue;
    double ratio = measured->second / base->second;
    std::printf("median %s: %s %.3f ms, %s %.3f ms, ratio %.2f", c.Label.c_str(), c.Baseline.c_str(),
                base->second * 1e3, c.Measured.c_str(), measured->second * 1e3, ratio);
    if (c.Goal > 0) std::printf(" (goal <= %.2g)", c.Goal);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
