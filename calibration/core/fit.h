// The calibration's arithmetic: the two straight-line fits over the DAC and ADC curves, their
// RMS errors, the removal of outlying points, and the four constants a calibration kind gets.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "calibration/core/sweep.h"
#include "protocol/records.h"

namespace ox::calibration {

// A point of a curve. The DAC curve has X = set value, Y = meter reading; the ADC curve has
// X = the unit's reading, Y = meter reading.
struct CalPoint {
  double x = 0;
  double y = 0;
};

// A straight line from the least-squares sums, in double precision.
struct Line {
  double slope = 0;
  double intercept = 0;
};

// Least squares of X on Y over the DAC curve: set value = slope x meter reading + intercept.
// Fails (nullopt, reason in `error`) when the meter readings hold fewer than two distinct values
// or the result is not finite.
std::optional<Line> FitDac(const std::vector<CalPoint>& dac, std::string* error = nullptr);
// Least squares of Y on X over the ADC curve: meter reading = slope x unit reading + intercept.
std::optional<Line> FitAdc(const std::vector<CalPoint>& adc, std::string* error = nullptr);

// Both fits as the calibration keeps them: A and B are Singles, index 0 the DAC fit (X on Y),
// index 1 the ADC fit (Y on X). Fails when either fit fails or a value does not fit a Single.
struct CalFit {
  std::array<float, 2> A{};
  std::array<float, 2> B{};
};
std::optional<CalFit> Fit(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc,
                          std::string* error = nullptr);

// RMS residual of each fit with the kept Singles: the DAC fit over |X - A0 Y - B0|, the ADC fit
// over |Y - A1 X - B1|, each over its own curve's points (0 for an empty curve).
struct FitError {
  double dac = 0;
  double adc = 0;
};
FitError Error(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc, const CalFit& fit);

// Removes round(percent x n / 100) points (halves to even; n the DAC curve's count) from each
// curve, one at a time: refit, then drop from each curve its point with the largest residual
// (the first of equal ones). The curves must be of equal length. Returns the points removed
// from each; on a failed fit the removal stops there (earlier removals stay) and `error` says why.
struct DeleteResult {
  int removed = 0;
  bool ok = true;
};
DeleteResult DeleteOutliers(std::vector<CalPoint>& dac, std::vector<CalPoint>& adc, int percent,
                            std::string* error = nullptr);

// The five calibration kinds (the Tag of the calibration page's buttons).
struct CalKind {
  int tag;
  TMode mode;
  int detector;       // channel 1 or 2; 0 for the heater
  float max_val;      // end of the sweep (MinVal is 0 for every kind)
  double scale;       // f: meter units per unit of the unit's constants
};
const CalKind* KindOfTag(int tag);  // nullptr outside 0..4

// The four constants a kind calibrates, in the order slope, intercept, DAC slope, DAC
// intercept: U_slope[ch], U_int[ch], DAC_U_slope[ch], DAC_U_int[ch] for a voltage, the I_
// members for a current, UH_slope .. DAC_UH_int for the heater.
std::array<float*, 4> KindMembers(protocol::TEEConstThread& constants, const CalKind& kind);

// The four values Calculate writes, in the order of KindMembers: A1 x f, B1 x f, A0 / f, B0.
std::array<double, 4> KindConstants(const CalFit& fit, const CalKind& kind);
// Puts the fitted values into the kind's four members (as Singles); the other constants stay.
void SetKindConstants(protocol::TEEConstThread& constants, const CalKind& kind, const CalFit& fit);

}  // namespace ox::calibration
