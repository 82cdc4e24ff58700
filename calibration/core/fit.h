// The calibration's arithmetic: the two straight-line fits over the DAC and ADC curves, their
// RMS errors, the removal of outlying points, and the four constants a calibration kind gets.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "calibration/core/sweep.h"
#include "platform/result.h"
#include "protocol/records.h"

namespace ox::calibration {

// The kinds of failure the fits report in a Result's code: the calibration's own numbers, apart
// from bridge status codes, exit codes and the other layers' kinds.
inline constexpr int kFitNoUsableReading = 401;  // the meter gave no usable reading at all
inline constexpr int kFitTooFewValues = 402;     // a curve lacks points or two different values
inline constexpr int kFitNoSolution = 403;       // the sums give no (finite) line
inline constexpr int kFitNotSingle = 404;        // a fitted value does not fit a Single
inline constexpr int kFitCurvesDiffer = 405;     // the DAC and ADC curves differ in length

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

// Which points a fit may use. The meter's reading of a point is unusable when it is the bad-reply
// sentinel 9.9E37 (a reply that was no number) or not finite: such a point is left out of both
// fits. The unit's reading is unusable at the converter's ends, where the ADC clamps: such a point
// is left out of the ADC fit only (its set value and meter reading are still good).
inline constexpr float kBadReading = 9.9E37f;
struct PointFilter {
  double adc_low = -HUGE_VAL;  // codes at or below this are clamped (none by default)
  double adc_high = HUGE_VAL;  // codes at or above this are clamped
};
bool UsableReading(double meter);
bool UsableAdc(double code, const PointFilter& filter);
// The points of each curve a fit uses, and how many it left out.
struct UsablePoints {
  std::vector<CalPoint> dac, adc;
  int bad_readings = 0;  // DAC points left out (their meter reading is unusable)
  int adc_left_out = 0;  // ADC points left out (unusable meter reading or a clamped code)
};
UsablePoints SelectPoints(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc,
                          const PointFilter& filter);

// Least squares of X on Y over the DAC curve: set value = slope x meter reading + intercept.
// Fails when the meter readings hold fewer than two distinct values or the result is not finite.
Result<Line> FitDac(const std::vector<CalPoint>& dac);
// Least squares of Y on X over the ADC curve: meter reading = slope x unit reading + intercept.
Result<Line> FitAdc(const std::vector<CalPoint>& adc);

// Both fits as the calibration keeps them: A and B are Singles, index 0 the DAC fit (X on Y),
// index 1 the ADC fit (Y on X). Fails when either fit fails or a value does not fit a Single.
struct CalFit {
  std::array<float, 2> A{};
  std::array<float, 2> B{};
};
Result<CalFit> Fit(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc);

// RMS residual of each fit with the kept Singles: the DAC fit over |X - A0 Y - B0|, the ADC fit
// over |Y - A1 X - B1|, each over its own curve's points (0 for an empty curve).
struct FitError {
  double dac = 0;
  double adc = 0;
};
FitError Error(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc, const CalFit& fit);

// Both fits over the usable points of the two curves. Fails with a reason a window can show: no
// usable meter reading at all, fewer than two distinct set values among the usable points, too
// few distinct readings, or values that are not finite Singles.
Result<CalFit> FitUsable(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc,
                         const PointFilter& filter);

// Removes round(percent x n / 100) points (halves to even; n the DAC curve's count) from each
// curve, one at a time: refit, then drop from each curve its point with the largest residual
// (the first of equal ones). The curves must be of equal length. Returns the points removed
// from each; on a failed fit the removal stops there (earlier removals stay: the curves' lengths
// say how many) and the failure says why.
// The fits use the usable points only (`filter`); an unusable point has the largest residual of
// all and so goes first.
Result<int> DeleteOutliers(std::vector<CalPoint>& dac, std::vector<CalPoint>& adc, int percent,
                           const PointFilter& filter = {});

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
// True when the four values of KindConstants are finite Singles (a slope scaled by 1e6 may not
// be); else the failure says so.
Result<> KindConstantsFit(const CalFit& fit, const CalKind& kind);
// The converter's ends of the kind's ADC: 0 and 65535 for every kind (the heater's reading is a
// 16-bit code as well; only its DAC is narrower).
PointFilter FilterOfKind(const CalKind& kind);
// Puts the fitted values into the kind's four members (as Singles); the other constants stay.
void SetKindConstants(protocol::TEEConstThread& constants, const CalKind& kind, const CalFit& fit);

}  // namespace ox::calibration
