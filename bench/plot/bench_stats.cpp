// Windowed-variance (AVAR) and autocovariance (AutoCORR) against the straightforward double loops,
// on 10^3, 10^4 and 10^5 points. Prints each as a ratio (fast / straightforward) at the end.
#include <cmath>
#include <random>

#include "bench/plot/ratios.h"
#include "plot/stats.h"

namespace {

std::vector<double> Series(size_t n) {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> y(n);
  double walk = 0;
  for (auto& v : y) v = 10 + (walk += 0.01 * noise(rng)) + noise(rng);
  return y;
}

void BM_AvarFast(benchmark::State& st) {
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

}  // namespace

BENCHMARK(BM_AvarFast)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(0.05);
BENCHMARK(BM_AvarLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(0.05);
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
    const std::string it = s == "100000" ? "/iterations:1" : "/min_time:0.050";
    rep.Ratio("AVAR " + s, "BM_AvarFast/" + s + "/min_time:0.050", "BM_AvarLoop/" + s + it);
    rep.Ratio("AutoCORR " + s, "BM_AcorrFast/" + s + "/min_time:0.050", "BM_AcorrLoop/" + s + it);
  }
  // The FFT route must agree with the direct sums to 1e-12 of R(0) on the long series too.
  auto y = Series(100000);
  auto d = ox::plot::AutoCovDirect(y), f = ox::plot::AutoCovFast(y);
  double mu = 0, r0 = 0, worst = 0;
  for (double v : y) mu += v;
  mu /= y.size();
  for (double v : y) r0 += (v - mu) * (v - mu);
  r0 /= y.size();
  for (size_t j = 0; j < d.size(); ++j) worst = std::max(worst, std::fabs(d[j] - f[j]));
  std::printf("AutoCORR 100000: largest difference to the direct sums = %.3g of R(0)\n", worst / r0);
  benchmark::Shutdown();
  return worst <= 1e-12 * r0 ? 0 : 1;
}
