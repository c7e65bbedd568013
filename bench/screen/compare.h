// The screen benchmarks' comparisons: each benchmark file registers the goals it
// measures, and the program's main (compare.cc) runs every benchmark several
// times, interleaved (the machine is shared), then prints one line per
// comparison of median wall times:
//   median <label>: <baseline> N ms, <measured> N ms, ratio R (goal <= G)
#pragma once

#include <string>

namespace zelk::benchscreen {

struct Comparison {
  std::string Label;     // "unchanged frame"
  std::string Baseline;  // benchmark function names, e.g. "BM_MemcmpFrame"
  std::string Measured;
  double Goal = 0;  // the largest ratio allowed; 0: printed for information, without a goal
};

// Adds a comparison to those printed at the end; true, for a namespace-scope
// initialiser: `const bool registered = Compare({...});`
bool Compare(Comparison c);

}  // namespace zelk::benchscreen
