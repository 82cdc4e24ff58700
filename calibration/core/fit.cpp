/*
 * Fits two straight lines to a calibration sweep by least squares and turns them into the
 * constants a unit keeps. FitUsable first filters the points through SelectPoints, then Fit runs
 * FitDac and FitAdc, which share LeastSquares, and narrows the four results to floats.
 * DeleteOutliers repeats FitUsable and Worst, dropping one point per curve each pass. The kKinds
 * table maps a button tag to a mode, a channel and a scale. KindConstants scales a fit,
 * KindMembers picks the matching fields of the constants record, and SetKindConstants writes one
 * into the other.
 */
#include "calibration/core/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ox::calibration {

namespace {

// Least squares of v on u over the points: v = slope x u + intercept, from the plain sums.
// `name` names the fit, `regressor` the values it needs two different ones of.
Result<Line> LeastSquares(const std::vector<CalPoint>& pts, bool x_on_y, const char* name,
                          const char* regressor) {
  // The regressor: for the DAC fit (x_on_y) it is the meter reading y, so the line gives a set
  // value from a reading.
  auto u = [x_on_y](const CalPoint& p) { return x_on_y ? p.y : p.x; };
  auto v = [x_on_y](const CalPoint& p) { return x_on_y ? p.x : p.y; };
  auto fail = [&](const std::string& why, int kind) -> Result<Line> {
    return Fail(std::string("The ") + name + " fit " + why, kind);
  };
  if (pts.empty()) return fail("has no points.", kFitTooFewValues);
  bool distinct = false;
  // If every u is equal, the denominator d below is exactly zero; checking here gives a clearer
  // message than the no-solution one.
  for (const CalPoint& p : pts) distinct = distinct || u(p) != u(pts.front());
  if (!distinct) return fail(std::string("needs at least two different ") + regressor + ".", kFitTooFewValues);
  const double n = double(pts.size());
  double su = 0, sv = 0, suu = 0, suv = 0;
  for (const CalPoint& p : pts) {
    su += u(p);
    sv += v(p);
    suu += u(p) * u(p);
    suv += u(p) * v(p);
  }
  // d is n·Σu² − (Σu)², which is n² times the variance of u; for u = 1, 2, 3 it is 3·14 − 36 = 6.
  // A negative or NaN value from rounding or overflow is also rejected.
  const double d = n * suu - su * su;
  if (!(d > 0) || !std::isfinite(d)) return fail("has no solution for these points.", kFitNoSolution);
  // For the points (1,2), (2,4), (3,6): su=6, sv=12, suu=14, suv=28, so slope = (84−72)/6 = 2 and
  // intercept = (168−168)/6 = 0.
  Line line{(n * suv - su * sv) / d, (sv * suu - su * suv) / d};
  if (!std::isfinite(line.slope) || !std::isfinite(line.intercept))
    return fail("has no finite solution for these points.", kFitNoSolution);
  return line;
}

bool FitsSingle(double v) {
  // Values just above the largest Single still round to it.
  constexpr double kLimit = double(std::numeric_limits<float>::max()) * (1 + 0x1p-25);
  return std::fabs(v) < kLimit;
}

double DacResidual(const CalPoint& p, const CalFit& f) {
  // Uses the float-narrowed A0 and B0, so the error is that of the constants as kept, not of the
  // double-precision line.
  return std::fabs(p.x - double(f.A[0]) * p.y - double(f.B[0]));
}
double AdcResidual(const CalPoint& p, const CalFit& f) {
  return std::fabs(p.y - double(f.A[1]) * p.x - double(f.B[1]));
}

// Residuals for Delete: an unusable point counts as the largest possible one.
double DeleteDacResidual(const CalPoint& p, const CalFit& f, const PointFilter&) {
  // Infinity outranks every finite residual in Worst, so unusable points are removed before any
  // real outlier.
  if (!UsableReading(p.y) || !std::isfinite(p.x)) return std::numeric_limits<double>::infinity();
  return DacResidual(p, f);
}
double DeleteAdcResidual(const CalPoint& p, const CalFit& f, const PointFilter& filter) {
  if (!UsableReading(p.y) || !UsableAdc(p.x, filter)) return std::numeric_limits<double>::infinity();
  return AdcResidual(p, f);
}

// Both curves are given whole, so points a filter would drop still count toward the RMS.
double Rms(const std::vector<CalPoint>& pts, const CalFit& f, double (*residual)(const CalPoint&, const CalFit&)) {
  if (pts.empty()) return 0;
  double sum = 0;
  for (const CalPoint& p : pts) sum += residual(p, f) * residual(p, f);
  return std::sqrt(sum / double(pts.size()));
}

// The index of the largest residual; the first of equal ones, the first point when none is > 0.
std::size_t Worst(const std::vector<CalPoint>& pts, const CalFit& f, const PointFilter& filter,
                  double (*residual)(const CalPoint&, const CalFit&, const PointFilter&)) {
  // Starting from 0 with a strict > keeps the first of equal residuals and returns index 0 when
  // all residuals are zero; among several infinite ones the first wins.
  std::size_t worst = 0;
  double largest = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double r = residual(pts[i], f, filter);
    if (r > largest) largest = r, worst = i;
  }
  return worst;
}

// Each entry holds tag, mode, detector, max_val and scale; KindOfTag searches these entries by tag
// and does not index into them.
constexpr CalKind kKinds[] = {
    {0, TMode::Voltage, 1, 65535, 1000},
    {1, TMode::Current, 1, 65535, 1000000},
    {2, TMode::Voltage, 2, 65535, 1000},
    {3, TMode::Current, 2, 65535, 1000000},
    {4, TMode::Heater, 0, 8095, 1},
};

}  // namespace

// The comparison is strict, so the sentinel itself and anything larger in size is unusable, as are
// NaN and infinity.
bool UsableReading(double meter) { return std::isfinite(meter) && std::fabs(meter) < double(kBadReading); }

bool UsableAdc(double code, const PointFilter& filter) {
  // The bounds are strict: with FilterOfKind's {0, 65535}, codes exactly 0 or 65535 are left out
  // as clamped.
  return std::isfinite(code) && code > filter.adc_low && code < filter.adc_high;
}

UsablePoints SelectPoints(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc,
                          const PointFilter& filter) {
  UsablePoints u;
  for (const CalPoint& p : dac) {
    // A DAC point needs only a usable meter reading and a finite set value; an ADC point also
    // needs its code inside the filter.
    if (UsableReading(p.y) && std::isfinite(p.x)) u.dac.push_back(p);
    else ++u.bad_readings;
  }
  for (const CalPoint& p : adc) {
    if (UsableReading(p.y) && UsableAdc(p.x, filter)) u.adc.push_back(p);
    else ++u.adc_left_out;
  }
  return u;
}

Result<CalFit> FitUsable(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc,
                         const PointFilter& filter) {
  const UsablePoints u = SelectPoints(dac, adc, filter);
  // An empty DAC input skips this check and then fails below as too few values.
  if (u.dac.empty() && !dac.empty()) return Fail("The meter gave no usable reading.", kFitNoUsableReading);
  bool distinct = false;
  // LeastSquares on the DAC curve checks for distinct meter readings (its u); this checks for
  // distinct set values, which it does not test.
  for (const CalPoint& p : u.dac) distinct = distinct || p.x != u.dac.front().x;
  if (!distinct)
    return Fail("The fit needs at least two different set values with a usable reading.", kFitTooFewValues);
  return Fit(u.dac, u.adc);
}

Result<Line> FitDac(const std::vector<CalPoint>& dac) {
  return LeastSquares(dac, true, "DAC", "meter readings");
}

Result<Line> FitAdc(const std::vector<CalPoint>& adc) {
  return LeastSquares(adc, false, "ADC", "unit readings");
}

Result<CalFit> Fit(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc) {
  const Result<Line> d = FitDac(dac);
  // The same reason and code are rewrapped, because a Result<Line> cannot be returned as a
  // Result<CalFit>.
  if (!d) return Fail(d.reason(), d.code());
  const Result<Line> a = FitAdc(adc);
  if (!a) return Fail(a.reason(), a.code());
  // All four values are checked before narrowing, so the float conversions below never produce
  // infinity.
  for (double v : {d->slope, d->intercept, a->slope, a->intercept}) {
    if (!FitsSingle(v)) return Fail("A slope or intercept is too large to keep.", kFitNotSingle);
  }
  return CalFit{{float(d->slope), float(a->slope)}, {float(d->intercept), float(a->intercept)}};
}

FitError Error(const std::vector<CalPoint>& dac, const std::vector<CalPoint>& adc, const CalFit& fit) {
  return {Rms(dac, fit, DacResidual), Rms(adc, fit, AdcResidual)};
}

Result<int> DeleteOutliers(std::vector<CalPoint>& dac, std::vector<CalPoint>& adc, int percent,
                           const PointFilter& filter) {
  if (dac.size() != adc.size()) return Fail("The DAC and ADC curves differ in length.", kFitCurvesDiffer);
  int removed = 0;
  // percent x n / 100 to the nearest integer, halves to the even neighbour, in integers.
  const long long q = std::max(percent, 0) * static_cast<long long>(dac.size());
  long long k = q / 100;
  if (q % 100 > 50 || (q % 100 == 50 && k % 2 != 0)) ++k;
  // Each pass refits on the shortened curves, so later choices reflect earlier removals; with
  // equal lengths the adc curve empties together with dac.
  for (long long i = 0; i < k && !dac.empty(); ++i) {
    const Result<CalFit> fit = FitUsable(dac, adc, filter);
    if (!fit) return Fail(fit.reason(), fit.code());
    // Both indices come from the same fit and are found before either erase.
    const std::size_t worst_adc = Worst(adc, *fit, filter, DeleteAdcResidual);
    const std::size_t worst_dac = Worst(dac, *fit, filter, DeleteDacResidual);
    adc.erase(adc.begin() + std::ptrdiff_t(worst_adc));
    dac.erase(dac.begin() + std::ptrdiff_t(worst_dac));
    ++removed;
  }
  return removed;
}

const CalKind* KindOfTag(int tag) {
  for (const CalKind& k : kKinds)
    if (k.tag == tag) return &k;
  return nullptr;
}

std::array<double, 4> KindConstants(const CalFit& fit, const CalKind& kind) {
  // The ADC slope and intercept are multiplied by scale and the DAC slope is divided by it; the
  // DAC intercept is unscaled. For a voltage kind (scale 1000) an A1 of 0.002 becomes 2.
  return {double(fit.A[1]) * kind.scale, double(fit.B[1]) * kind.scale,
          double(fit.A[0]) / kind.scale, double(fit.B[0])};
}

std::array<float*, 4> KindMembers(protocol::TEEConstThread& c, const CalKind& kind) {
  if (kind.mode == TMode::Heater) return {&c.UH_slope, &c.UH_int, &c.DAC_UH_slope, &c.DAC_UH_int};
  // Detector 2 selects array index 1; any other detector selects index 0.
  const std::size_t ch = kind.detector == 2 ? 1 : 0;
  if (kind.mode == TMode::Current) return {&c.I_slope[ch], &c.I_int[ch], &c.DAC_I_slope[ch], &c.DAC_I_int[ch]};
  return {&c.U_slope[ch], &c.U_int[ch], &c.DAC_U_slope[ch], &c.DAC_U_int[ch]};
}

Result<> KindConstantsFit(const CalFit& fit, const CalKind& kind) {
  for (double v : KindConstants(fit, kind)) {
    // A float slope can still leave float range once multiplied by a scale such as 1e6.
    if (!std::isfinite(v) || !FitsSingle(v))
      return Fail("A fitted constant is not a finite number the unit can hold.", kFitNotSingle);
  }
  return {};
}

PointFilter FilterOfKind(const CalKind&) { return PointFilter{0, 65535}; }

// Narrows without checking the range itself; KindConstantsFit reports whether the four values fit.
void SetKindConstants(protocol::TEEConstThread& constants, const CalKind& kind, const CalFit& fit) {
  const std::array<double, 4> v = KindConstants(fit, kind);
  const std::array<float*, 4> members = KindMembers(constants, kind);
  for (std::size_t i = 0; i < 4; ++i) *members[i] = float(v[i]);
}

}  // namespace ox::calibration
