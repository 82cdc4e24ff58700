// Calibration of every kind on the simulated unit and meter, as the calibration window runs it:
// the measurement thread steps a 200-point sweep, the two fits follow, and the constants found
// are compared with the unit's hidden truth. Also counts the set-value frames the unit did not
// apply (its last applied record differs from what the thread recorded as sent) and the set
// values the sender moved by one unit in the last place.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/goals.h"
#include "calibration/core/fit.h"
#include "calibration/core/readthread.h"
#include "calibration/core/sweep.h"
#include "calibration/core/sweepmodel.h"
#include "platform/clock.h"
#include "protocol/port.h"
#include "sim/bus.h"
#include "sim/meter.h"
#include "sim/sim.h"

namespace {

using namespace ox;
using namespace ox::calibration;

constexpr int kPoints = 200;
constexpr double kSlopeGoal = 2e-5;      // relative
constexpr double kInterceptGoal = 0.05;  // DAC codes

struct Truth {
  const sim::Channel* dac;
  const sim::Channel* adc;
};

Truth TruthOf(const sim::TrueModel& t, const CalKind& k) {
  const int c = k.detector == 2 ? 1 : 0;
  switch (k.mode) {
    case TMode::Voltage: return {&t.dac_u[c], &t.adc_u[c]};
    case TMode::Current: return {&t.dac_i[c], &t.adc_i[c]};
    default: return {&t.dac_heater, &t.adc_heater};
  }
}

float SentOf(const protocol::TConfigData& c, const CalKind& k) {
  const bool two = k.detector == 2;
  switch (k.mode) {
    case TMode::Voltage: return two ? c.U2 : c.U1;
    case TMode::Current: return two ? c.I2 : c.I1;
    default: return c.HEATER;
  }
}

const char* Name(int tag) {
  static const char* names[] = {"channel 1 voltage", "channel 1 current", "channel 2 voltage", "channel 2 current",
                                "heater"};
  return names[tag];
}

}  // namespace

// With --quiet the unit's and meter's noise is taken out first: what is left is the sweep, the
// wire and the fit.
int main(int argc, char** argv) {
  const bool quiet = argc > 1 && std::string(argv[1]) == "--quiet";
  ScaledClock clock(50);
  sim::Bus bus(clock);
  sim::SimMeter meter(bus);
  std::string error;
  if (!meter.StartPty(&error)) {
    std::printf("calibration bench: no meter (%s)\n", error.c_str());
    return 1;
  }
  Context ctx{&clock, d2xx::Bridge(&bus), {}};
  sim::TrueModel truth;
  sim::GetTrueModel(bus, 0, &truth);
  if (quiet) {
    for (sim::Channel* c : {&truth.adc_i[0], &truth.adc_i[1], &truth.adc_u[0], &truth.adc_u[1], &truth.dac_i[0],
                            &truth.dac_i[1], &truth.dac_u[0], &truth.dac_u[1], &truth.adc_heater, &truth.dac_heater,
                            &truth.adc_pressure, &truth.adc_sensor})
      c->noise = 0;
    sim::SetTrueModel(bus, 0, truth);
  }

  int lost_total = 0, moved_total = 0;
  double worst_slope = 0, worst_intercept = 0;
  for (int tag = 0; tag < 5; ++tag) {
    const CalKind& kind = *KindOfTag(tag);
    SweepModel sweep;
    int lost = 0, moved = 0;
    ReadThreadHooks hooks;
    TReadThread* self = nullptr;
    hooks.report = [&] {
      sim::UnitSnapshot snap;
      sim::GetUnit(bus, 0, &snap);
      const float applied = SentOf(snap.config, kind);
      if (std::memcmp(&applied, &self->DAC, sizeof applied) != 0) ++lost;
      if (self->DAC != SweepValue(0, kind.max_val, kPoints, self->count - 1)) ++moved;
    };
    TReadThread t(ctx, hooks);
    self = &t;
    t.Mode = kind.mode;
    t.detector = std::uint8_t(kind.detector == 0 ? 1 : kind.detector);
    t.MaxVal = kind.max_val;
    t.Points = kPoints;
    t.Sweep = &sweep;
    t.DeviceMode = MeterInterface::Com;
    t.FPortName = meter.PtyPath();
    t.UnitIndex = protocol::FirstUnit(ctx.bridge);
    t.Start();
    while (!t.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.WaitFor();
    if (!t.Fault().empty() || int(sweep.size()) != kPoints) {
      std::printf("%s: the run ended early (%zu points): %s\n", Name(tag), sweep.size(), t.Fault().c_str());
      worst_slope = worst_intercept = INFINITY;
      continue;
    }
    // The calibration's own fit: the points the window leaves out (unusable readings, an ADC at
    // an end of its range) are left out here too.
    sweep.SetFilter(FilterOfKind(kind));
    const auto fit = sweep.Fit();
    if (!fit) {
      std::printf("%s: no fit: %s\n", Name(tag), fit.reason().c_str());
      worst_slope = worst_intercept = INFINITY;
      continue;
    }
    // DAC: set code = A0 x reading + B0, the truth code = (reading - offset) / gain.
    // ADC: reading = A1 x code + B1, the truth reading = gain x code + offset.
    const Truth tr = TruthOf(truth, kind);
    const double adc_slope = std::fabs(double(fit->A[1]) / tr.adc->gain - 1);
    const double dac_slope = std::fabs(double(fit->A[0]) * tr.dac->gain - 1);
    const double dac_int = std::fabs(double(fit->B[0]) + tr.dac->offset / tr.dac->gain);
    // Points where the unit's ADC sat at an end of its range while the output went on (left out of
    // the ADC fit).
    int clipped = 0;
    for (const CalPoint& pt : sweep.Adc()) clipped += pt.x <= 0 || pt.x >= 65535;
    std::printf("%-18s lost set values %d, moved %d; slope error %.2e, DAC slope error %.2e, DAC intercept error "
                "%.4f codes; ADC at an end of its range (left out) at %d points\n",
                Name(tag), lost, moved, adc_slope, dac_slope, dac_int, clipped);
    lost_total += lost;
    moved_total += moved;
    worst_slope = std::max({worst_slope, adc_slope, dac_slope});
    worst_intercept = std::max(worst_intercept, dac_int);
  }
  char ours[64];
  std::snprintf(ours, sizeof ours, "%d of %d applied", 5 * kPoints - lost_total, 5 * kPoints);
  bench::GoalRow("calibration: set-value frames the unit applied", ours, "all",
                 double(5 * kPoints - lost_total) / (5 * kPoints), 1, true);
  std::snprintf(ours, sizeof ours, "%.2e", worst_slope);
  bench::GoalRow("calibration: worst slope relative error", ours, "2e-05", worst_slope / kSlopeGoal, 1);
  std::snprintf(ours, sizeof ours, "%.4f codes", worst_intercept);
  bench::GoalRow("calibration: worst DAC intercept error", ours, "0.05 codes", worst_intercept / kInterceptGoal, 1);
  std::printf("set values moved by the sender: %d of %d\n", moved_total, 5 * kPoints);
  return 0;
}
