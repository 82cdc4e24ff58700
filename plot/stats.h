// Statistics on equally spaced series (only Y enters; X gives the sampling interval x_n / n).
// Sums in double, results stored as float by the caller.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "plot/curve.h"

namespace ox::plot {

// Called with a percentage, on the thread that runs the computation.
using Progress = std::function<void(int percent)>;
// Set by another thread to end a long computation early; what it returns then is incomplete
// and meant to be dropped.
using StopFlag = std::atomic<bool>;

// tau0 = x_n / n; 0 for an empty curve.
double SamplingInterval(const TCurve& c);

// Y(m) for m = 1..n/2: sqrt(sum over i of (mean of the window after i+m minus mean of the window
// after i)^2 / (n - 2m + 1)), i.e. sqrt(2) times the overlapping Allan deviation. X = m * tau0.
// progress gets round(100 * m / h) after each length.
std::vector<TMyPoint> AllanPoints(const TCurve& c, const Progress& progress = {}, const StopFlag* stop = nullptr);
// The same values with the two sliding window sums exactly as first written (test oracle and
// benchmark baseline). Returns Y(m) in double.
std::vector<double> AllanDirect(const std::vector<double>& y);
// Fast form used by AllanPoints, in double; each window difference is exact before it is squared,
// however large the offset or drift. progress is called from the calling thread for every m in
// order. threads: 0 picks a number for the size of the job. width: doubles per vector, one of
// AllanWidths(); 0 takes the widest. The result does not depend on threads or width. stop is
// looked at between groups of lengths.
std::vector<double> AllanFast(const std::vector<double>& y, const Progress& progress = {}, int threads = 0,
                              int width = 0, const StopFlag* stop = nullptr);
// The vector widths this CPU offers AllanFast, narrowest first.
std::vector<int> AllanWidths();

struct MeanSigma {
  double mean = 0, sigma = 0;
};
// Population standard deviation (divisor n), from the squared deviations about the mean.
// An empty curve gives NaN for both.
MeanSigma MeanAndSigma(const TCurve& c);
// One line of the "Result" box: name TAB "mean=" g TAB "sigma=" g CR. UTF-8.
std::string MeanSigmaLine(const TCurve& c, std::string_view decimal);

// Autocovariance with divisor n - j for lags j = 1..n-1, X = j * tau0.
std::vector<TMyPoint> AutoCorrPoints(const TCurve& c, const Progress& progress = {});
// R(j) for j = 1..n-1 by direct sums (oracle and baseline) and by the fast route (FFT for long
// series, direct sums for the last lags where the FFT's absolute error would show).
std::vector<double> AutoCovDirect(const std::vector<double>& y);
std::vector<double> AutoCovFast(const std::vector<double>& y, const Progress& progress = {});

// In-place radix-2 complex FFT; size must be a power of two. inverse divides by n.
void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse);

std::vector<double> YValues(const TCurve& c);

}  // namespace ox::plot
