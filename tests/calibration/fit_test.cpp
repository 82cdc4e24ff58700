#include "calibration/core/fit.h"
#include "calibration/core/sweepmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ox::calibration {
namespace {

// A sweep of n points: set values x, meter readings y = (x - 32768) / 3276.8, and unit readings
// that see the same voltage with their own gain. `noise` adds a small deterministic wiggle.
struct Sweep {
  std::vector<CalPoint> dac, adc;
};
Sweep MakeSweep(int n, double noise) {
  Sweep s;
  for (int k = 0; k < n; ++k) {
    const double set = std::nearbyint(65535.0 / n * k);
    const double meter = (set - 32768) / 3276.8 + noise * std::sin(k * 1.7);
    const double unit = meter * 3000 + 32000 + noise * 50 * std::cos(k * 2.3);
    s.dac.push_back({set, meter});
    s.adc.push_back({unit, meter});
  }
  return s;
}

TEST(Fit, ExactLinesComeBackAndTheDacFitIsXOnY) {
  const Sweep s = MakeSweep(200, 0);
  const auto dac = FitDac(s.dac);
  const auto adc = FitAdc(s.adc);
  ASSERT_TRUE(dac && adc);
  EXPECT_NEAR(dac->slope, 3276.8, 1e-9 * 3276.8);  // set value per meter unit
  EXPECT_NEAR(dac->intercept, 32768, 1e-9 * 32768);
  EXPECT_NEAR(adc->slope, 1 / 3000.0, 1e-9 / 3000);  // meter unit per unit reading
  EXPECT_NEAR(adc->intercept, -32000 / 3000.0, 1e-9 * 32000 / 3000);
  const auto fit = Fit(s.dac, s.adc);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->A[0], float(dac->slope));
  EXPECT_EQ(fit->B[0], float(dac->intercept));
  EXPECT_EQ(fit->A[1], float(adc->slope));
  EXPECT_EQ(fit->B[1], float(adc->intercept));
}

TEST(Fit, FailsWithoutTwoDistinctValues) {
  const std::vector<CalPoint> good = {{0, 0}, {1, 1}};
  struct Case {
    const char* name;
    std::vector<CalPoint> dac, adc;
    int kind;
  };
  const Case cases[] = {
      {"no points", {}, {}, kFitTooFewValues},
      {"one point", {{1, 2}}, {{1, 2}}, kFitTooFewValues},
      {"one meter reading in the DAC curve", {{0, 5}, {100, 5}, {200, 5}}, good, kFitTooFewValues},
      {"one unit reading in the ADC curve", good, {{7, 0}, {7, 1}, {7, 2}}, kFitTooFewValues},
      {"slope beyond a Single", {{0, 0}, {1e39, 1}}, good, kFitNotSingle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<CalFit> fit = Fit(c.dac, c.adc);
    EXPECT_FALSE(fit);
    EXPECT_FALSE(fit.reason().empty());
    EXPECT_EQ(fit.code(), c.kind);
  }
  // A meter reading that failed (9.9E37) is just a far point; the fit still has a result.
  EXPECT_TRUE(Fit({{0, 0}, {1, 1}, {2, 9.9E37}}, good));
}

TEST(Fit, ErrorIsTheRmsResidualOfEachFit) {
  // Residuals +-0.5 that are orthogonal to the line, so the fits stay exactly 2 and 1.
  const double r[] = {0.5, -0.5, -0.5, 0.5};
  std::vector<CalPoint> dac, adc;
  for (int k = 0; k < 4; ++k) {
    dac.push_back({2.0 * k + 1 + r[k], double(k)});
    adc.push_back({double(k), 2.0 * k + 1 + 2 * r[k]});
  }
  const auto fit = Fit(dac, adc);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->A[0], 2.0f);
  EXPECT_EQ(fit->B[0], 1.0f);
  const FitError e = Error(dac, adc, *fit);
  EXPECT_DOUBLE_EQ(e.dac, 0.5);
  EXPECT_DOUBLE_EQ(e.adc, 1.0);
  EXPECT_EQ(Error({}, {}, *fit).dac, 0);
}

TEST(DeleteOutliers, TenPercentOf200RemovesTwentyWorstFromEachCurve) {
  Sweep s = MakeSweep(200, 1e-4);
  // Twenty far points in each curve, at different places in the two curves.
  std::vector<double> dac_marks, adc_marks;
  for (int j = 0; j < 20; ++j) {
    CalPoint& d = s.dac[std::size_t(7 + 9 * j)];
    d.x += (j % 2 ? 1 : -1) * (400 + 10 * j);
    dac_marks.push_back(d.x);
    CalPoint& a = s.adc[std::size_t(3 + 9 * j)];
    a.y += (j % 2 ? -1 : 1) * (0.2 + 0.01 * j);
    adc_marks.push_back(a.y);
  }
  const Sweep before = s;
  const Result<int> r = DeleteOutliers(s.dac, s.adc, 10);
  ASSERT_TRUE(r) << r.reason();
  EXPECT_EQ(*r, 20);
  ASSERT_EQ(s.dac.size(), 180u);
  ASSERT_EQ(s.adc.size(), 180u);
  // Exactly the marked points are gone, and the others keep their order.
  std::vector<CalPoint> want_dac, want_adc;
  for (const auto& p : before.dac)
    if (std::find(dac_marks.begin(), dac_marks.end(), p.x) == dac_marks.end()) want_dac.push_back(p);
  for (const auto& p : before.adc)
    if (std::find(adc_marks.begin(), adc_marks.end(), p.y) == adc_marks.end()) want_adc.push_back(p);
  ASSERT_EQ(want_dac.size(), 180u);
  for (std::size_t i = 0; i < 180; ++i) {
    EXPECT_EQ(s.dac[i].x, want_dac[i].x);
    EXPECT_EQ(s.adc[i].y, want_adc[i].y);
  }
}

TEST(DeleteOutliers, CountRoundsHalvesToEvenAndTiesTakeTheFirst) {
  struct Case {
    int n, percent, removed;
  };
  const Case cases[] = {{50, 5, 2},    // 2.5 -> 2
                        {10, 15, 2},   // 1.5 -> 2
                        {30, 5, 2},    // 1.5 -> 2
                        {10, 25, 2},   // 2.5 -> 2
                        {10, 35, 4},   // 3.5 -> 4
                        {200, 0, 0},
                        {10, -5, 0}};
  for (const auto& c : cases) {
    Sweep s = MakeSweep(c.n, 1e-3);
    EXPECT_EQ(DeleteOutliers(s.dac, s.adc, c.percent).value_or(-1), c.removed)
        << c.n << " points, " << c.percent << " %";
  }
  // Points on the fitted lines exactly: no residual exceeds 0, so the first point goes.
  std::vector<CalPoint> dac = {{0, 0}, {1, 1}, {2, 2}}, adc = dac;
  EXPECT_EQ(DeleteOutliers(dac, adc, 34).value_or(-1), 1);
  EXPECT_EQ(dac.front().x, 1);
  EXPECT_EQ(adc.front().x, 1);
}

TEST(DeleteOutliers, StopsWhereTheFitFails) {
  // 100 % of 3 points: two removals leave one point, whose fit fails.
  std::vector<CalPoint> dac = {{0, 0}, {1, 1}, {2, 5}}, adc = dac;
  const Result<int> r = DeleteOutliers(dac, adc, 100);
  EXPECT_FALSE(r);
  EXPECT_EQ(dac.size(), 1u);  // the two earlier removals stay
  EXPECT_EQ(adc.size(), 1u);
  EXPECT_FALSE(r.reason().empty());
  EXPECT_EQ(r.code(), kFitTooFewValues);
  // Curves of different lengths are not touched.
  std::vector<CalPoint> shorter = {{0, 0}};
  EXPECT_EQ(DeleteOutliers(dac = {{0, 0}, {1, 1}}, shorter, 50).code(), kFitCurvesDiffer);
  EXPECT_EQ(dac.size(), 2u);
}

TEST(KindConstants, SlopesAndInterceptsGoToTheirMembersScaled) {
  const CalFit fit{{2.5f, 0.25f}, {-3.0f, 0.5f}};
  using protocol::TEEConstThread;
  using Members = std::array<float*, 4>;
  struct Case {
    int tag;
    TMode mode;
    std::array<double, 4> values;
    Members (*members)(TEEConstThread&);  // slope, intercept, DAC slope, DAC intercept
  };
  const Case cases[] = {
      {0, TMode::Voltage, {250, 500, 0.0025, -3},
       [](TEEConstThread& c) { return Members{&c.U_slope[0], &c.U_int[0], &c.DAC_U_slope[0], &c.DAC_U_int[0]}; }},
      {1, TMode::Current, {250000, 500000, 2.5e-6, -3},
       [](TEEConstThread& c) { return Members{&c.I_slope[0], &c.I_int[0], &c.DAC_I_slope[0], &c.DAC_I_int[0]}; }},
      {2, TMode::Voltage, {250, 500, 0.0025, -3},
       [](TEEConstThread& c) { return Members{&c.U_slope[1], &c.U_int[1], &c.DAC_U_slope[1], &c.DAC_U_int[1]}; }},
      {3, TMode::Current, {250000, 500000, 2.5e-6, -3},
       [](TEEConstThread& c) { return Members{&c.I_slope[1], &c.I_int[1], &c.DAC_I_slope[1], &c.DAC_I_int[1]}; }},
      {4, TMode::Heater, {0.25, 0.5, 2.5, -3},
       [](TEEConstThread& c) { return Members{&c.UH_slope, &c.UH_int, &c.DAC_UH_slope, &c.DAC_UH_int}; }},
  };
  constexpr std::size_t kFloats = TEEConstThread::kSize / sizeof(float);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const CalKind* k = KindOfTag(c.tag);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->mode, c.mode);
    EXPECT_EQ(k->max_val, c.tag == 4 ? 8095 : 65535);
    const auto v = KindConstants(fit, *k);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(v[std::size_t(i)], c.values[std::size_t(i)]) << i;

    // The four members get the values as Singles; the other eighteen floats of the record (on
    // the wire, as Encode writes it) stay as they were.
    std::array<std::uint8_t, TEEConstThread::kSize> before{}, after{};
    for (std::size_t i = 0; i < kFloats; ++i) {
      const float f = 7.0f + float(i);
      std::memcpy(&before[4 * i], &f, 4);
    }
    TEEConstThread record = protocol::DecodeConst(before.data());
    EXPECT_EQ(KindMembers(record, *k), c.members(record));
    SetKindConstants(record, *k, fit);
    protocol::EncodeConst(record, after.data());
    const Members want = c.members(record);
    for (std::size_t i = 0; i < kFloats; ++i) {
      float got = 0;
      std::memcpy(&got, &after[4 * i], 4);
      const auto hit = std::find_if(want.begin(), want.end(), [&](const float* m) {
        return std::size_t(reinterpret_cast<const char*>(m) - reinterpret_cast<const char*>(&record)) == 4 * i;
      });
      if (hit == want.end()) EXPECT_EQ(got, 7.0f + float(i)) << "float " << i;
      else EXPECT_EQ(got, float(c.values[std::size_t(hit - want.begin())])) << "float " << i;
    }
  }
  EXPECT_EQ(KindOfTag(5), nullptr);
}

// The point filter against a table of readings: which points each fit uses, and what the
// fits say when too little is left. The unusable points are those a misbehaving meter or a
// clamping converter gives; the rest lie on the lines set = 1000 x meter + 500 and
// meter = 0.002 x code - 1.
TEST(PointFilter, UnusableReadingsAndClampedCodesStayOutOfTheFits) {
  const PointFilter channel = FilterOfKind(*KindOfTag(0));
  EXPECT_EQ(channel.adc_low, 0);
  EXPECT_EQ(channel.adc_high, 65535);
  EXPECT_EQ(FilterOfKind(*KindOfTag(4)).adc_high, 65535);  // the heater's reading is 16-bit too
  const float inf = INFINITY, nan = NAN;
  struct Reading {
    float set, code, meter;
  };
  struct Case {
    const char* name;
    std::vector<Reading> points;
    int dac_used, adc_used;
    const char* error;  // nullptr: the fit succeeds and recovers the lines
  };
  auto on_line = [](float set) {
    const float meter = (set - 500) / 1000;
    return Reading{set, (meter + 1) / 0.002f, meter};
  };
  const Case cases[] = {
      {"all good", {on_line(1000), on_line(2000), on_line(3000)}, 3, 3, nullptr},
      {"a bad reply in the middle", {on_line(1000), {2000, 1234, kBadReading}, on_line(3000), on_line(4000)}, 3, 3,
       nullptr},
      {"negative sentinel, infinity, NaN",
       {on_line(1000), {1500, 700, -kBadReading}, {2000, 800, inf}, {2500, 900, nan}, on_line(3000)}, 2, 2, nullptr},
      {"the converter's ends", {{0, 0, -0.5f}, on_line(1000), on_line(2000), {9000, 65535, 8.5f}}, 4, 2, nullptr},
      {"a NaN code leaves the DAC fit its point", {on_line(1000), {2000, nan, 1.5f}, on_line(3000)}, 3, 2, nullptr},
      {"only bad replies", {{0, 1, kBadReading}, {100, 2, kBadReading}}, 0, 0, "The meter gave no usable reading."},
      {"one usable set value",
       {on_line(1000), {2000, 2, kBadReading}},
       1, 1, "The fit needs at least two different set values with a usable reading."},
      {"every code clamped", {{0, 0, 1}, {100, 65535, 2}}, 2, 0, "The ADC fit has no points."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SweepModel sweep;
    sweep.SetFilter(channel);
    for (const Reading& r : c.points) sweep.Add(r.set, r.code, r.meter);
    const UsablePoints u = sweep.Usable();
    EXPECT_EQ(int(u.dac.size()), c.dac_used);
    EXPECT_EQ(int(u.adc.size()), c.adc_used);
    EXPECT_EQ(u.bad_readings, int(c.points.size()) - c.dac_used);
    EXPECT_EQ(u.adc_left_out, int(c.points.size()) - c.adc_used);
    const Result<CalFit> fit = sweep.Fit();
    if (c.error) {
      EXPECT_FALSE(fit);
      EXPECT_EQ(fit.reason(), c.error);
      continue;
    }
    ASSERT_TRUE(fit) << fit.reason();
    EXPECT_NEAR(fit->A[0], 1000, 1e-2);
    EXPECT_NEAR(fit->B[0], 500, 1e-2);
    EXPECT_NEAR(fit->A[1], 0.002, 1e-7);
    EXPECT_NEAR(fit->B[1], -1, 1e-4);
    const FitError e = sweep.Error(*fit);
    EXPECT_TRUE(std::isfinite(e.dac) && std::isfinite(e.adc));
  }
}

// Delete takes the unusable points first (their residual counts as the largest), so a garbage
// reading never survives a thinning in place of a good point.
TEST(PointFilter, DeleteRemovesUnusablePointsFirst) {
  SweepModel sweep;
  sweep.SetFilter(FilterOfKind(*KindOfTag(0)));
  for (int k = 1; k <= 10; ++k) sweep.Add(float(k * 100), float(k * 50), k == 4 ? kBadReading : float(k));
  EXPECT_EQ(sweep.DeleteOutliers(10).value_or(-1), 1);
  for (const CalPoint& p : sweep.Dac()) EXPECT_NE(p.y, kBadReading);
  for (const CalPoint& p : sweep.Adc()) EXPECT_NE(p.y, kBadReading);
}

// A fit whose scaled constants leave the Single range writes nothing: a current slope of 1e33
// A per code is 1e39 in the unit's units.
TEST(KindConstants, ValuesBeyondASingleAreRefused) {
  const CalFit fine{{1.0f, 1.0f}, {0.0f, 0.0f}};
  const CalFit huge{{1.0f, 1e33f}, {0.0f, 0.0f}};
  EXPECT_TRUE(KindConstantsFit(fine, *KindOfTag(1)));
  EXPECT_TRUE(KindConstantsFit(huge, *KindOfTag(4)));  // unscaled: still a Single
  const Result<> refused = KindConstantsFit(huge, *KindOfTag(1));
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.reason(), "A fitted constant is not a finite number the unit can hold.");
  EXPECT_EQ(refused.code(), kFitNotSingle);
}

}  // namespace
}  // namespace ox::calibration

namespace ox::calibration {
namespace {

// The sweep model keeps each point as one point of each curve; the fits and Delete see exactly
// the two curves, and Delete thins both alike.
TEST(SweepModel, PointsGoToBothCurvesAndDeleteThinsBoth) {
  SweepModel sweep;
  for (int k = 0; k < 10; ++k) sweep.Add(float(k * 100), float(k * 50 + (k == 7 ? 40 : 0)), float(k));
  ASSERT_EQ(sweep.size(), 10u);
  EXPECT_EQ(sweep.Dac()[3].x, 300);
  EXPECT_EQ(sweep.Dac()[3].y, 3);
  EXPECT_EQ(sweep.Adc()[3].x, 150);
  EXPECT_EQ(sweep.Adc()[3].y, 3);
  const auto direct = Fit(sweep.Dac(), sweep.Adc());
  const auto fit = sweep.Fit();
  ASSERT_TRUE(fit && direct);
  EXPECT_EQ(fit->A, direct->A);
  EXPECT_EQ(fit->B, direct->B);
  EXPECT_EQ(sweep.DeleteOutliers(10).value_or(-1), 1);
  EXPECT_EQ(sweep.Dac().size(), 9u);
  EXPECT_EQ(sweep.Adc().size(), 9u);
  for (const CalPoint& p : sweep.Adc()) EXPECT_NE(p.x, 390) << "the outlier is gone";
  sweep.Clear();
  EXPECT_TRUE(sweep.empty());
  EXPECT_FALSE(sweep.Fit());
}

}  // namespace
}  // namespace ox::calibration
