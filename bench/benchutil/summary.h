// Running a loopback benchmark program: each benchmark several times, interleaved (the
// machines are shared), then one line per comparison of median throughputs.
#pragma once

#include <string>
#include <vector>

namespace zelk::benchutil {

struct Comparison {
  std::string Label;     // "download"
  std::string Baseline;  // benchmark function names, e.g. "BM_RawTLSDownload"
  std::string Measured;
  bool Goal = true;  // false: printed for information, without the goal
  double Min = 0.70;  // the goal: the measured throughput at least this share of the baseline's
};

// Runs the registered benchmarks with repetitions and random interleaving unless the
// command line says otherwise (its flags come later and win), and prints for each
// comparison "median <label>: <baseline> N MB/s, <measured> N MB/s, ratio R (goal >= Min)"
// (the goal left out for comparisons given for information).
int RunAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons);

}  // namespace zelk::benchutil
