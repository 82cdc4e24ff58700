// The rows of the one benchmark table: each program prints its goals as "@goal" lines (fields
// separated by tabs: work, ours, peer, ratio, goal, met) and tools/bench gathers and aligns them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace ox::bench {

// "1.23 ms", "45.6 us": three significant figures at most.
inline std::string Ms(double ms) {
  char s[32];
  if (ms >= 1) std::snprintf(s, sizeof s, "%.3g ms", ms);
  else std::snprintf(s, sizeof s, "%.3g us", ms * 1e3);
  return s;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// A goal on ratio = ours / peer: met when ratio <= goal, or >= goal for a figure where more is
// better. A ratio of zero or less means the figures are missing ("n/a", not met).
inline void GoalRow(const std::string& work, const std::string& ours, const std::string& peer, double ratio,
                    double goal, bool moreIsBetter = false) {
  const bool known = ratio > 0;
  const bool met = known && (moreIsBetter ? ratio >= goal : ratio <= goal);
  char r[32], g[32];
  if (known) std::snprintf(r, sizeof r, "%.3f", ratio);
  else std::snprintf(r, sizeof r, "n/a");
  std::snprintf(g, sizeof g, "%s %g", moreIsBetter ? ">=" : "<=", goal);
  std::printf("@goal\t%s\t%s\t%s\t%s\t%s\t%s\n", work.c_str(), ours.c_str(), peer.c_str(), r, g, met ? "met" : "NOT MET");
  std::fflush(stdout);
}

}  // namespace ox::bench
