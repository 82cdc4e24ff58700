// Windowed variance over every averaging length: the sliding sums as first written and the fast
// route (running sums split so that window differences are exact, vector kernels picked for the
// CPU, averaging lengths shared among threads).
// Built with -ffp-contract=off: every route must round the same way, so no fused multiply-add.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "plot/stats.h"

namespace ox::plot {

std::vector<double> AllanDirect(const std::vector<double>& yv) {
  const int n = static_cast<int>(yv.size());
  const int h = n / 2;
  std::vector<double> out(h);
  const double* y = yv.data() - 1;  // y[1..n]
  for (int m = 1; m <= h; ++m) {
    const int K = n - 2 * m;
    double S1 = 0, S2 = 0;
    for (int k = 1; k <= m; ++k) S1 += y[k];
    for (int k = m + 1; k <= 2 * m; ++k) S2 += y[k];
    double A = (S2 - S1) * (S2 - S1);
    for (int i = 1; i <= K; ++i) {
      S1 = S1 - y[i] + y[m + i];
      S2 = S2 - y[m + i] + y[2 * m + i];
      A += (S2 - S1) * (S2 - S1);
    }
    out[m - 1] = std::sqrt(A / (K + 1)) / m;
  }
  return out;
}

namespace {

// a + b = s + (returned error) exactly, for s = a + b rounded.
double TwoSumError(double a, double b, double s) {
  const double bb = s - a;
  return (a - (s - bb)) + (b - bb);
}

// Running sums of the centred series, P[k] = H[k] + L[k] (k = 0..n). H lies on a grid of step q
// coarse enough that |H| <= 2^50 q, so H[i + 2m] - 2 H[i + m] + H[i] is exact in double however
// large the sums grow next to the window difference (an offset, a drift); L (at most q / 2 plus
// the rounding left by the summation) brings the rest. One rounded running sum would lose
// log2(max |P| / |difference|) bits of every difference.
struct Prefix {
  std::vector<double> H, L;
};

Prefix MakePrefix(const std::vector<double>& y) {
  const size_t n = y.size();
  double mean = 0;
  for (double v : y) mean += v;
  mean /= static_cast<double>(n);
  Prefix p{std::vector<double>(n + 1), std::vector<double>(n + 1)};
  // hi + lo carries the sum exactly but for the rounding of lo itself: each centred value and
  // each addition is split exactly, the errors gathered in lo.
  double hi = 0, lo = 0, big = 0;
  for (size_t k = 0; k < n; ++k) {
    const double z = y[k] - mean;
    const double t = hi + z;
    lo += TwoSumError(hi, z, t) + TwoSumError(y[k], -mean, z);
    hi = t;
    p.H[k + 1] = hi;
    p.L[k + 1] = lo;
    big = std::max(big, std::fabs(hi));
  }
  int e = 0;
  std::frexp(big, &e);  // big < 2^e
  const double q = std::isfinite(big) ? std::ldexp(1.0, std::max(e - 50, DBL_MIN_EXP - 1)) : 1.0;
  const double inv = 1 / q;  // powers of two: the scalings are exact
  for (size_t k = 0; k <= n; ++k) {
    const double g = std::nearbyint(p.H[k] * inv) * q;
    p.L[k] = (p.H[k] - g) + p.L[k];  // the first difference is exact (|.| <= q / 2, on hi's grid)
    p.H[k] = g;
  }
  return p;
}

// Each length's sum of squared differences has one fixed order, whatever the vector width, the
// grouping of lengths or the thread: the terms i = 0..K-1 go in chunks of kLanes; lane l adds the
// terms i = l (mod kLanes) of a block of kBlock chunks; the block's lanes are added in order into
// the total; the last K mod kLanes terms follow one by one.
constexpr size_t kLanes = 8;
constexpr size_t kBlock = 64;

struct LengthSum {
  double lane[kLanes] = {};
  double total = 0;
  void Flush() {
    double t = 0;
    for (double& v : lane) {
      t += v;
      v = 0;
    }
    total += t;
  }
};

template <size_t W>
struct Vec {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// W doubles from p, unaligned. (Filled in place: a vector return value would tie the kernel to a
// calling convention that differs with the instruction set.)
template <class V>
[[gnu::always_inline]] inline const V& Load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Adds chunks [c0, c1) of lengths m0 .. m0 + G - 1 into st[0..G). The G lengths share the loads
// of H[i], L[i] and touch neighbouring addresses, so one pass over the sums serves them all.
template <size_t W, size_t G>
[[gnu::always_inline]] inline void AddChunks(const double* H, const double* L, size_t m0, size_t c0,
                                             size_t c1, LengthSum* st) {
  using V = typename Vec<W>::type;
  constexpr size_t kPer = kLanes / W;
  size_t c = c0;
  while (c < c1) {
    const size_t end = std::min(c1, (c / kBlock + 1) * kBlock);
    V acc[G][kPer];
    for (size_t j = 0; j < G; ++j) std::memcpy(acc[j], st[j].lane, sizeof acc[j]);
    for (; c < end; ++c) {
#pragma GCC unroll 8
      for (size_t v = 0; v < kPer; ++v) {
        const size_t i = c * kLanes + v * W;
        V ha, la, hb, hc, lb, lc;
        Load(ha, H + i);
        Load(la, L + i);
#pragma GCC unroll 16
        for (size_t j = 0; j < G; ++j) {
          const size_t m = m0 + j;
          const V d = ((Load(hc, H + i + 2 * m) - 2 * Load(hb, H + i + m)) + ha) +
                      ((Load(lc, L + i + 2 * m) - 2 * Load(lb, L + i + m)) + la);
          acc[j][v] += d * d;
        }
      }
    }
    for (size_t j = 0; j < G; ++j) std::memcpy(st[j].lane, acc[j], sizeof acc[j]);
    if (c % kBlock == 0)
      for (size_t j = 0; j < G; ++j) st[j].Flush();
  }
}

// A[j] := sum over i of d(i, m)^2 for m = m0 + j, j < count <= G, n points.
template <size_t W, size_t G>
[[gnu::always_inline]] inline void LengthSums(const double* H, const double* L, size_t n, size_t m0,
                                              size_t count, double* A) {
  LengthSum st[G];
  size_t common = 0;  // chunks that every length of a full group has
  if (count == G) {
    common = (n - 2 * (m0 + G - 1) + 1) / kLanes;
    AddChunks<W, G>(H, L, m0, 0, common, st);
  }
  for (size_t j = 0; j < count; ++j) {
    const size_t m = m0 + j, K = n - 2 * m + 1;
    AddChunks<W, 1>(H, L, m, common, K / kLanes, &st[j]);
    st[j].Flush();
    double t = st[j].total;
    for (size_t i = K / kLanes * kLanes; i < K; ++i) {
      const double d = ((H[i + 2 * m] - 2 * H[i + m]) + H[i]) + ((L[i + 2 * m] - 2 * L[i + m]) + L[i]);
      t += d * d;
    }
    A[j] = t;
  }
}

using SumsFn = void (*)(const double*, const double*, size_t, size_t, size_t, double*);
struct Route {
  int width;
  size_t group;  // lengths per pass
  SumsFn fn;
};

// Two doubles per vector: SSE2 is part of x86-64 itself.
void Sums2(const double* H, const double* L, size_t n, size_t m0, size_t count, double* A) {
  LengthSums<2, 4>(H, L, n, m0, count, A);
}
#if defined(__x86_64__) && defined(__GNUC__)
#define OX_ALLAN_WIDE 1
[[gnu::target("avx2"), gnu::flatten]] void Sums4(const double* H, const double* L, size_t n, size_t m0,
                                                 size_t count, double* A) {
  LengthSums<4, 4>(H, L, n, m0, count, A);
}
[[gnu::target("avx512f"), gnu::flatten]] void Sums8(const double* H, const double* L, size_t n, size_t m0,
                                                    size_t count, double* A) {
  LengthSums<8, 8>(H, L, n, m0, count, A);
}
#endif

std::vector<Route> Routes() {
  std::vector<Route> r{{2, 4, Sums2}};
#ifdef OX_ALLAN_WIDE
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) r.push_back({4, 4, Sums4});
  if (__builtin_cpu_supports("avx512f")) r.push_back({8, 8, Sums8});
#endif
  return r;
}

const std::vector<Route>& KnownRoutes() {
  static const std::vector<Route> routes = Routes();
  return routes;
}

// Below this many terms in all, starting a thread costs more than it saves.
constexpr double kThreadWork = 1 << 20;
constexpr unsigned kMaxThreads = 8;

}  // namespace

std::vector<int> AllanWidths() {
  std::vector<int> w;
  for (const Route& r : KnownRoutes()) w.push_back(r.width);
  return w;
}

std::vector<double> AllanFast(const std::vector<double>& yv, const Progress& progress, int threads,
                              int width, const StopFlag* stop) {
  const size_t n = yv.size();
  const size_t h = n / 2;
  std::vector<double> out(h);
  if (h == 0) return out;
  const Prefix p = MakePrefix(yv);
  Route route = KnownRoutes().back();
  for (const Route& r : KnownRoutes())
    if (r.width == width) route = r;

  // Work units are groups of route.group consecutive lengths, handed out in order (the longest
  // sums first). The calling thread works too and reports progress for every length, in order,
  // as soon as all lengths up to it are done.
  const size_t groups = (h + route.group - 1) / route.group;
  std::vector<double> A(h);
  auto run = [&](size_t g) {
    const size_t m0 = 1 + g * route.group;
    route.fn(p.H.data(), p.L.data(), n, m0, std::min(route.group, h - m0 + 1), &A[m0 - 1]);
  };
  unsigned count = threads > 0 ? static_cast<unsigned>(threads)
                               : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  if (threads <= 0 && 0.25 * static_cast<double>(n) * static_cast<double>(n) < kThreadWork) count = 1;
  count = static_cast<unsigned>(std::min<size_t>(count, groups));

  auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  std::atomic<size_t> next{0};
  auto done = std::make_unique<std::atomic<bool>[]>(groups);
  std::vector<std::jthread> workers;  // joined (after a stop request) on every way out
  for (unsigned t = 1; t < count; ++t)
    workers.emplace_back([&](std::stop_token stop) {
      for (size_t g; !stop.stop_requested() && !stopped() && (g = next.fetch_add(1)) < groups;) {
        run(g);
        done[g].store(true, std::memory_order_release);
      }
    });
  size_t reported = 0;  // groups whose lengths have been reported
  auto report = [&] {
    for (; reported < groups && done[reported].load(std::memory_order_acquire); ++reported) {
      const size_t last = std::min(h, (reported + 1) * route.group);
      for (size_t m = reported * route.group + 1; m <= last; ++m)
        if (progress) progress(static_cast<int>(std::lround(100.0 * static_cast<double>(m) / h)));
    }
  };
  for (size_t g; !stopped() && (g = next.fetch_add(1)) < groups;) {
    run(g);
    done[g].store(true, std::memory_order_release);
    report();
  }
  for (std::jthread& w : workers) w.join();
  report();

  for (size_t m = 1; m <= h; ++m)
    out[m - 1] = std::sqrt(A[m - 1] / static_cast<double>(n - 2 * m + 1)) / static_cast<double>(m);
  return out;
}

std::vector<TMyPoint> AllanPoints(const TCurve& c, const Progress& progress, const StopFlag* stop) {
  const double tau0 = SamplingInterval(c);
  std::vector<double> y = AllanFast(YValues(c), progress, 0, 0, stop);
  std::vector<TMyPoint> pts(y.size());
  for (size_t m = 1; m <= y.size(); ++m)
    pts[m - 1] = {static_cast<float>(m * tau0), static_cast<float>(y[m - 1])};
  return pts;
}

}  // namespace ox::plot
