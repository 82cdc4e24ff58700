#include "plot/stats.h"

#include <cmath>
#include <numbers>

#include "plot/numfmt.h"

namespace ox::plot {

std::vector<double> YValues(const TCurve& c) {
  std::vector<double> y(static_cast<size_t>(c.FNumber));
  for (int k = 1; k <= c.FNumber; ++k) y[k - 1] = c.Point[k].Y;
  return y;
}

double SamplingInterval(const TCurve& c) {
  return c.FNumber > 0 ? static_cast<double>(c.Point[c.FNumber].X) / c.FNumber : 0.0;
}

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

std::vector<double> AllanFast(const std::vector<double>& yv, const Progress& progress) {
  const size_t n = yv.size();
  const size_t h = n / 2;
  std::vector<double> out(h);
  if (h == 0) return out;
  // Window difference S2 - S1 after i is P[2m+i] - 2 P[m+i] + P[i] with P the running sum. The
  // sum runs over the centred series so it stays small, and every term of a length is independent
  // of the others, so the loop runs without a chain of dependent additions.
  double mean = 0;
  for (double v : yv) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> P(n + 1);
  P[0] = 0;
  for (size_t k = 0; k < n; ++k) P[k + 1] = P[k] + (yv[k] - mean);
  const double* p = P.data();
  for (size_t m = 1; m <= h; ++m) {
    const size_t terms = n - 2 * m + 1;  // i = 0 .. n - 2m
    const double* a = p;
    const double* b = p + m;
    const double* c = p + 2 * m;
    double acc[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= terms; i += 4) {
      for (int l = 0; l < 4; ++l) {
        const double d = c[i + l] - 2 * b[i + l] + a[i + l];
        acc[l] += d * d;
      }
    }
    for (; i < terms; ++i) {
      const double d = c[i] - 2 * b[i] + a[i];
      acc[0] += d * d;
    }
    const double A = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    out[m - 1] = std::sqrt(A / static_cast<double>(terms)) / static_cast<double>(m);
    if (progress) progress(static_cast<int>(std::lround(100.0 * m / h)));
  }
  return out;
}

std::vector<TMyPoint> AllanPoints(const TCurve& c, const Progress& progress) {
  const double tau0 = SamplingInterval(c);
  std::vector<double> y = AllanFast(YValues(c), progress);
  std::vector<TMyPoint> pts(y.size());
  for (size_t m = 1; m <= y.size(); ++m)
    pts[m - 1] = {static_cast<float>(m * tau0), static_cast<float>(y[m - 1])};
  return pts;
}

MeanSigma MeanAndSigma(const TCurve& c) {
  const int n = c.FNumber;
  if (n <= 0) return {std::nan(""), std::nan("")};
  double s = 0;
  for (int k = 1; k <= n; ++k) s += c.Point[k].Y;
  const double mean = s / n;
  // Sum of squared deviations rather than q/n - mean^2: the same value without the cancellation,
  // so a constant series gives exactly 0 (its float values sum exactly in double).
  double d2 = 0;
  for (int k = 1; k <= n; ++k) {
    const double d = c.Point[k].Y - mean;
    d2 += d * d;
  }
  const double var = d2 / n;
  return {mean, var > 0 ? std::sqrt(var) : 0.0};
}

std::string MeanSigmaLine(const TCurve& c, std::string_view decimal) {
  MeanSigma r = MeanAndSigma(c);
  return ToUtf8(c.Name) + "\tmean=" + FormatG(r.mean, decimal) + "\tsigma=" + FormatG(r.sigma, decimal) + "\r";
}

std::vector<double> AutoCovDirect(const std::vector<double>& yv) {
  const size_t n = yv.size();
  std::vector<double> out(n > 0 ? n - 1 : 0);
  if (n < 2) return out;
  double mu = 0;
  for (double v : yv) mu += v;
  mu /= static_cast<double>(n);
  for (size_t j = 1; j < n; ++j) {
    double C = 0;
    for (size_t k = 0; k + j < n; ++k) C += (yv[k] - mu) * (yv[k + j] - mu);
    out[j - 1] = C / static_cast<double>(n - j);
  }
  return out;
}

void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
  const size_t n = re.size();
  if (n < 2) return;
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // Twiddles computed directly (not by recurrence) keep the error near one rounding per stage.
  std::vector<double> wr(n / 2), wi(n / 2);
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t k = 0; k < n / 2; ++k) {
    const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    wr[k] = std::cos(a);
    wi[k] = sign * std::sin(a);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len >> 1, step = n / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < half; ++k) {
        const double tr = wr[k * step], ti = wi[k * step];
        const size_t a = i + k, b = a + half;
        const double xr = re[b] * tr - im[b] * ti;
        const double xi = re[b] * ti + im[b] * tr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
  if (inverse) {
    for (size_t k = 0; k < n; ++k) {
      re[k] /= static_cast<double>(n);
      im[k] /= static_cast<double>(n);
    }
  }
}

namespace {
// Below this length the direct sums are cheap; above it the FFT route is used for the lags whose
// sums have at least kTail terms, and direct sums for the shorter ones.
constexpr size_t kFftMin = 4096;
constexpr size_t kTail = 2048;
}  // namespace

std::vector<double> AutoCovFast(const std::vector<double>& yv, const Progress& progress) {
  const size_t n = yv.size();
  if (n < kFftMin) {
    std::vector<double> r = AutoCovDirect(yv);
    if (progress) progress(100);
    return r;
  }
  double mu = 0;
  for (double v : yv) mu += v;
  mu /= static_cast<double>(n);
  size_t N = 1;
  while (N < 2 * n) N <<= 1;
  std::vector<double> re(N, 0.0), im(N, 0.0);
  for (size_t k = 0; k < n; ++k) re[k] = yv[k] - mu;
  Fft(re, im, false);
  if (progress) progress(40);
  for (size_t k = 0; k < N; ++k) {
    re[k] = re[k] * re[k] + im[k] * im[k];
    im[k] = 0;
  }
  Fft(re, im, true);
  if (progress) progress(80);
  std::vector<double> out(n - 1);
  const size_t fftLast = n - kTail;  // lags 1..fftLast have at least kTail terms
  for (size_t j = 1; j <= fftLast; ++j) out[j - 1] = re[j] / static_cast<double>(n - j);
  for (size_t j = fftLast + 1; j < n; ++j) {
    double C = 0;
    for (size_t k = 0; k + j < n; ++k) C += (yv[k] - mu) * (yv[k + j] - mu);
    out[j - 1] = C / static_cast<double>(n - j);
  }
  if (progress) progress(100);
  return out;
}

std::vector<TMyPoint> AutoCorrPoints(const TCurve& c, const Progress& progress) {
  const double tau0 = SamplingInterval(c);
  std::vector<double> r = AutoCovFast(YValues(c), progress);
  std::vector<TMyPoint> pts(r.size());
  for (size_t j = 1; j <= r.size(); ++j)
    pts[j - 1] = {static_cast<float>(j * tau0), static_cast<float>(r[j - 1])};
  return pts;
}

}  // namespace ox::plot
