// Windowed-variance (AVAR) and autocovariance (AutoCORR) against the straightforward double loops,
// on 10^3, 10^4 and 10^5 points. Prints each as a ratio (fast / straightforward) at the end, then
// AVAR over all averaging lengths against numpy (avar_numpy.py, run from here) in wall time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>

#include <unistd.h>

#include "bench/plot/ratios.h"
#include "plot/stats.h"

namespace {

// Builds a random walk in steps of 0.01 sigma plus unit noise around 10. The seed is fixed, so
// each call with the same n gives the same series within one build, and the benchmarks, the checks
// in main and numpy all see identical data.
std::vector<double> Series(size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> y(n);
  double walk = 0;
  for (auto& v : y) v = 10 + (walk += 0.01 * noise(rng)) + noise(rng);
  return y;
}

// CPU time of the whole process: the fast route shares the lengths among threads.
void BM_AvarFast(benchmark::State& st) {
  // The series is built outside the timed loop; DoNotOptimize keeps the unused result from being
  // optimised away.
  auto y = Series(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(ox::plot::AllanFast(y));
}
void BM_AvarLoop(benchmark::State& st) {
  auto y = Series(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(ox::plot::AllanDirect(y));
}
void BM_AcorrFast(benchmark::State& st) {
  auto y = Series(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(ox::plot::AutoCovFast(y));
}
void BM_AcorrLoop(benchmark::State& st) {
  auto y = Series(st.range(0));
  for (auto _ : st) benchmark::DoNotOptimize(ox::plot::AutoCovDirect(y));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes the vector by value, so sorting leaves the caller's order alone: {3,1,2} gives 2, and
// {4,1,3,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Wall time of AllanFast, median of runs.
double OurSeconds(const std::vector<double>& y, int runs, int threads, std::vector<double>& out) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    // Each run overwrites out, so the last run's values are what the caller compares.
    out = ox::plot::AllanFast(y, {}, threads);
    t.push_back(Seconds(start));
  }
  return Median(t);
}

// Runs the numpy script on y; returns its median seconds (0 when it cannot run) and its Y(m).
double NumpySeconds(const std::vector<double>& y, int runs, std::vector<double>& out) {
  // An empty configured interpreter path means numpy is unavailable: the function returns 0 and
  // leaves out untouched, and the caller prints n/a.
  if (std::string(OX_NUMPY_PYTHON).empty()) return 0;
  namespace fs = std::filesystem;
  // The process id in the name keeps two runs at once from sharing temporary files.
  const std::string base = (fs::temp_directory_path() / ("avar_numpy_" + std::to_string(::getpid()))).string();
  const std::string in = base + ".in", res = base + ".out";
  // The series goes to the script as raw doubles in this machine's byte order.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(y.data()), std::streamsize(y.size() * sizeof(double)));
  // Every path is single-quoted for the shell; the run count is the last argument.
  const std::string cmd = std::string("'") + OX_NUMPY_PYTHON + "' '" + OX_AVAR_NUMPY_SCRIPT + "' '" + in + "' '" + res + "' " +
                          std::to_string(runs);
  double seconds = 0;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    // The script's output must begin with "seconds <value>"; anything else leaves 0, which
    // VersusNumpy treats as "could not run".
    if (std::fscanf(p, "seconds %lf", &seconds) != 1) seconds = 0;
    ::pclose(p);
  }
  // Sized to n/2 entries (10000 points give 5000) before the raw read; entries the file does not
  // fill stay 0.
  out.assign(y.size() / 2, 0);
  std::ifstream(res, std::ios::binary).read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(double)));
  fs::remove(in);
  fs::remove(res);
  return seconds;
}

// Prints the table; false when our values and numpy's differ by more than 1e-9 relative.
bool VersusNumpy() {
  // Met when our wall time is at most 0.3 of numpy's.
  constexpr double kGoal = 0.3;
  std::printf("\nAVAR over all averaging lengths, wall time against numpy (median of runs)\n");
  std::printf("%-8s %12s %12s %12s %8s %6s  %s\n", "n", "ours", "ours 1 thr", "numpy", "ratio", "goal", "");
  bool same = true;
  std::vector<std::tuple<int, double, double>> rows;  // n, ours, numpy (0: could not run)
  // The longer series gets fewer runs on both sides: 5 and 3 instead of 21 and 7.
  for (const auto& [n, ourRuns, npRuns] : {std::tuple{10000, 21, 7}, std::tuple{100000, 5, 3}}) {
    const auto y = Series(n);
    std::vector<double> ours, one, theirs;
    // threads is 0 here and 1 below; the two results are later required to be equal.
    const double t = OurSeconds(y, ourRuns, 0, ours);
    const double t1 = OurSeconds(y, ourRuns, 1, one);
    const double np = NumpySeconds(y, npRuns, theirs);
    if (np <= 0) {
      std::printf("%-8d %10.2f ms %10.2f ms %12s\n", n, 1e3 * t, 1e3 * t1, "n/a");
      rows.push_back({n, t, 0.0});
      continue;
    }
    double worst = 0;
    for (size_t m = 0; m < ours.size(); ++m) worst = std::max(worst, std::fabs(ours[m] - theirs[m]) / std::fabs(theirs[m]));
    // Besides the 1e-9 relative agreement with numpy, the default-thread and one-thread results
    // must be identical element for element.
    same = same && worst <= 1e-9 && ours == one;
    std::printf("%-8d %10.2f ms %10.2f ms %10.2f ms %8.3f %6.1f  %s (values agree to %.1e)\n", n, 1e3 * t, 1e3 * t1,
                1e3 * np, t / np, kGoal, t / np <= kGoal ? "met" : "not met", worst);
    rows.push_back({n, t, np});
  }
  for (const auto& [n, t, np] : rows)
    ox::bench::GoalRow("AVAR, all averaging lengths, n = " + std::to_string(n), ox::bench::Ms(1e3 * t),
                       np > 0 ? "numpy " + ox::bench::Ms(1e3 * np) : "numpy n/a", np > 0 ? t / np : 0, kGoal);
  return same;
}

}  // namespace

// Process CPU time counts every thread's work and adds "/process_time" to the run name, which
// main's lookup has to match.
BENCHMARK(BM_AvarFast)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.05)->MeasureProcessCPUTime();
BENCHMARK(BM_AvarLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.05);
// A single iteration at 10^5, so main looks this run up with "/iterations:1" instead of the
// min_time suffix.
BENCHMARK(BM_AvarLoop)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AcorrFast)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.05);
BENCHMARK(BM_AcorrLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.05);
BENCHMARK(BM_AcorrLoop)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ox::bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nratio to the straightforward double loop (lower is faster)\n");
  for (const char* n : {"1000", "10000", "100000"}) {
    const std::string s(n);
    // These strings must equal the names the library gives each run, suffixes included, or Ratio
    // prints n/a.
    const std::string it = s == "100000" ? "/iterations:1" : "/min_time:0.050";
    rep.Ratio("AVAR " + s + " (CPU time of all threads)", "BM_AvarFast/" + s + "/min_time:0.050/process_time",
              "BM_AvarLoop/" + s + it);
    rep.Ratio("AutoCORR " + s, "BM_AcorrFast/" + s + "/min_time:0.050", "BM_AcorrLoop/" + s + it);
  }
  // The FFT route must agree with the direct sums to 1e-12 of R(0) on the long series too.
  auto y = Series(100000);
  auto d = ox::plot::AutoCovDirect(y), f = ox::plot::AutoCovFast(y);
  // R(0) is the series' variance divided by n, the scale for the FFT check: with R(0) = 1.2,
  // differences up to 1.2e-12 pass.
  double mu = 0, r0 = 0, worst = 0;
  for (double v : y) mu += v;
  mu /= y.size();
  for (double v : y) r0 += (v - mu) * (v - mu);
  r0 /= y.size();
  for (size_t j = 0; j < d.size(); ++j) worst = std::max(worst, std::fabs(d[j] - f[j]));
  std::printf("AutoCORR 100000: largest difference to the direct sums = %.3g of R(0)\n", worst / r0);
  const bool numpyAgrees = VersusNumpy();
  benchmark::Shutdown();
  // The exit status is 1 when either the FFT check or the numpy comparison fails.
  return worst <= 1e-12 * r0 && numpyAgrees ? 0 : 1;
}
