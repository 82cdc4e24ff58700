// The one place that says what a simulated unit is made of: its nominal constants as shipped
// and the hidden truth of its converters that a calibration should recover.
#include "sim/model.h"

namespace ox::sim {
namespace {

// Nominal converter spans: channels are bipolar +-10 V / +-1 mA over 16-bit codes, the heater
// 0..5 V over 8191 codes, set and read (the calibration graph shows it as 0..8095 codes against
// 0..5 V), pressure 0.05 mbar per code. The unit takes and reports channel values in mV and uA
// (the heater in V), so its constants carry those factors; the true converters stay in volts
// and amperes.
constexpr double kCodes = 65535;
constexpr double kVSpan = 20, kVMin = -10;
constexpr double kISpan = 2e-3, kIMin = -1e-3;
constexpr double kHeaterCodes = 8191, kHeaterV = 5;
constexpr double kMilli = 1e3, kMicro = 1e6;  // V -> mV, A -> uA

}  // namespace

UnitMemory DefaultMemory() {
  UnitMemory m;
  m.options = protocol::option::PTSHOW | protocol::option::HEATER | protocol::option::SHOWBATT;
  auto& c = m.constants;
  for (int ch = 0; ch < 2; ++ch) {
    c.I_slope[ch] = float(kISpan * kMicro / kCodes);
    c.I_int[ch] = float(kIMin * kMicro);
    c.U_slope[ch] = float(kVSpan * kMilli / kCodes);
    c.U_int[ch] = float(kVMin * kMilli);
    c.DAC_I_slope[ch] = float(kCodes / (kISpan * kMicro));
    c.DAC_I_int[ch] = float(-kIMin * kCodes / kISpan);
    c.DAC_U_slope[ch] = float(kCodes / (kVSpan * kMilli));
    c.DAC_U_int[ch] = float(-kVMin * kCodes / kVSpan);
  }
  c.R_slope = 1;
  c.R_int = 0;
  c.UH_slope = float(kHeaterV / kHeaterCodes);
  c.UH_int = 0;
  c.DAC_UH_slope = float(kHeaterCodes / kHeaterV);
  c.DAC_UH_int = 0;
  c.P_slope = 0.05f;
  c.P_int = -500;

  auto& l = m.limits;
  // Channel limits in mV and uA: the converters' full span, 1 mV and 0.1 uA steps.
  l.CH1_MAX_U = l.CH2_MAX_U = 10000;
  l.CH1_MIN_U = l.CH2_MIN_U = -10000;
  l.CH1_MAX_I = l.CH2_MAX_I = 1000;
  l.CH1_MIN_I = l.CH2_MIN_I = -1000;
  l.CH1_STEP_U = l.CH2_STEP_U = 1;
  l.CH1_STEP_I = l.CH2_STEP_I = 0.1f;
  l.HEATER_STEP = 0.01f;

  // A neutral ramp: rising codes, falling temperatures, as a resistance thermometer gives.
  for (int r = 0; r < protocol::kTableRows; ++r) {
    m.table.adc[r] = std::uint16_t(500 + 600 * r);
    m.table.temp[r] = float(300.0 - 2.95 * r);
  }
  return m;
}

TrueModel DefaultTrueModel() {
  TrueModel t;
  // Each converter is off its nominal line by a fraction of a percent and a few codes.
  const double gain_error[2] = {1.0031, 0.9978};
  for (int ch = 0; ch < 2; ++ch) {
    const double g = gain_error[ch];
    t.adc_u[ch] = {kVSpan / kCodes * g, kVMin + 0.004 * (ch ? -1 : 1), 2e-4};
    t.adc_i[ch] = {kISpan / kCodes * (2 - g), kIMin + 3e-7 * (ch ? 1 : -1), 2e-8};
    t.dac_u[ch] = {kVSpan / kCodes * (2 - g), kVMin - 0.006 * (ch ? -1 : 1), 0};
    t.dac_i[ch] = {kISpan / kCodes * g, kIMin + 5e-7 * (ch ? -1 : 1), 0};
  }
  t.adc_heater = {kHeaterV / kHeaterCodes * 1.0042, 0.003, 1e-4};
  t.dac_heater = {kHeaterV / kHeaterCodes * 0.9965, 0.002, 0};
  // 30000 codes read as 1000 mbar and 10000 as 10 mbar.
  t.adc_pressure = {0.0495, -485, 0.02};
  t.adc_sensor = {1, 0, 1};
  return t;
}

}  // namespace ox::sim
