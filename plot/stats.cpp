#include "plot/stats.h"

#include <algorithm>
#include <cmath>
#include <memory>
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

namespace {

// Radix-2 transform of size n with twiddles cos/sin(2 pi k stride / (n stride)) taken from tables
// made once per size (sin positive; the sign is chosen here).
void FftCore(double* re, double* im, size_t n, bool inverse, const double* cosT, const double* sinT,
             size_t stride) {
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len >> 1, step = (n / len) * stride;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < half; ++k) {
        const double tr = cosT[k * step], ti = sign * sinT[k * step];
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

// Twiddles computed directly (not by recurrence) keep the error near one rounding per stage.
void Twiddles(size_t n, size_t count, std::vector<double>& c, std::vector<double>& s) {
  c.resize(count);
  s.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    c[k] = std::cos(a);
    s[k] = std::sin(a);
  }
}

}  // namespace

void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
  const size_t n = re.size();
  if (n < 2) return;
  std::vector<double> c, s;
  Twiddles(n, n / 2, c, s);
  FftCore(re.data(), im.data(), n, inverse, c.data(), s.data(), 1);
}

namespace {
// Below this length the direct sums are cheap; above it the FFT route is used for the lags whose
// sums have at least kTail terms, and direct sums for the shorter ones.
constexpr size_t kFftMin = 4096;
constexpr size_t kTail = 256;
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
  // Circular correlation of the centred series padded to N >= 2n: the real series is packed
  // into a complex one of half the length (even samples real, odd imaginary), so both transforms
  // run on N/2 points.
  size_t N = 2;
  while (N < 2 * n) N <<= 1;
  const size_t M = N / 2;
  std::vector<double> c, s;
  Twiddles(N, M + 1, c, s);  // e^(+-2 pi i k / N); the size-M transform uses every second one
  // One uninitialised block for both halves and the spectrum: only the padding needs zeros.
  auto block = std::make_unique_for_overwrite<double[]>(3 * M + 1);
  double* re = block.get();
  double* im = re + M;
  double* P = im + M;
  for (size_t k = 0; k < n; ++k) {
    const double v = yv[k] - mu;
    if (k & 1) im[k >> 1] = v;
    else re[k >> 1] = v;
  }
  if (n & 1) im[n >> 1] = 0;
  std::fill(re + (n + 1) / 2, re + M, 0.0);
  std::fill(im + (n + 1) / 2, im + M, 0.0);
  FftCore(re, im, M, false, c.data(), s.data(), 2);
  if (progress) progress(40);
  // Power spectrum P[k] = |X[k]|^2, k = 0..M, from the half-length transform Z:
  // E = (Z[k] + conj Z[M-k]) / 2, O = (Z[k] - conj Z[M-k]) / 2i, X = E + e^(-2 pi i k/N) O.
  for (size_t k = 0; k <= M; ++k) {
    const size_t a = k % M, b = (M - k) % M;
    const double zr = re[a], zi = im[a], wr = re[b], wi = -im[b];  // w = conj Z[M-k]
    const double er = 0.5 * (zr + wr), ei = 0.5 * (zi + wi);
    const double orr = 0.5 * (zi - wi), oi = -0.5 * (zr - wr);
    const double tr = c[k], ti = -s[k];
    const double xr = er + tr * orr - ti * oi, xi = ei + tr * oi + ti * orr;
    P[k] = xr * xr + xi * xi;
  }
  // Back: r[2m] + i r[2m+1] = (1/N) sum over k < M of (A + iB) e^(2 pi i m k / M), with
  // A = P[k] + P[M-k] and B = (P[k] - P[M-k]) e^(2 pi i k / N).
  for (size_t k = 0; k < M; ++k) {
    const double A = P[k] + P[M - k], D = P[k] - P[M - k];
    const double br = D * c[k], bi = D * s[k];
    re[k] = A - bi;
    im[k] = br;
  }
  FftCore(re, im, M, true, c.data(), s.data(), 2);
  auto R = [&](size_t j) { return 0.5 * ((j & 1) ? im[j >> 1] : re[j >> 1]); };
  if (progress) progress(80);
  std::vector<double> out(n - 1);
  const size_t fftLast = n - kTail;  // lags 1..fftLast have at least kTail terms
  for (size_t j = 1; j <= fftLast; ++j) out[j - 1] = R(j) / static_cast<double>(n - j);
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
