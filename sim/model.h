// What a simulated unit is made of, as values: its identity texts, the hidden truth of its
// converters, its memory, and a snapshot of its state. No bus here: sim/sim.h reads and sets
// these on a running bus.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/records.h"
#include "sim/flash.h"

namespace ox::sim {

inline constexpr const char* kUnitDescription = "CB(BOOT_S250k_I$C0$42$00$82_O0)";
inline constexpr const char* kDefaultSerial = "FT5QX2AB";
inline constexpr const char* kFirmwareVersion = "Ver.2.25";

// The hidden truth behind the unit's readings: what a perfect calibration recovers.
// A raw ADC code c of an input reads as c * slope + intercept on the unit; the true physical
// value is c * true_gain + true_offset (plus noise). Outputs likewise: a set-point s becomes the
// code s * DAC_slope + DAC_int, and the code k produces k * true_gain + true_offset.
struct Channel {
  double gain = 1, offset = 0, noise = 0;
};
// Physical units: volts, amperes, mbar. ADC codes are 0..65535, channel DAC codes 0..65535,
// the heater DAC 0..8191 (its ADC, 16-bit too, spans the same 0..5 V in about 8191 codes).
struct TrueModel {
  Channel adc_i[2], adc_u[2];     // measuring side: raw code -> physical current / voltage
  Channel dac_i[2], dac_u[2];     // output side: code -> physical current / voltage
  Channel adc_heater, dac_heater; // heater reading and output
  Channel adc_pressure;           // raw code -> pressure
  Channel adc_sensor;             // raw code -> sensor resistance (the table's ADC value)
  // What is connected: each channel drives a detector of this resistance (ohm); the pressure
  // and the sensor value the inputs see.
  double load_ohm[2] = {10000, 10000};
  double compliance_v = 12;       // a current source cannot push its load beyond this voltage
  double pressure_mbar = 1000;
  double sensor_value = 20000;
};
// The model every unit starts with (sim/model.cpp): close to, but not exactly, the nominal
// constants of DefaultMemory() (which carry the mV / uA factors), so a calibration has
// something to find.
TrueModel DefaultTrueModel();

// State of one simulated unit, for tests that inspect what the firmware holds.
struct UnitMemory {
  std::uint8_t options = 0;
  protocol::TLimitsData limits;
  protocol::TEEConstThread constants;
  protocol::TTempTable table;
};
// A unit's memory as shipped: option byte 0x07, nominal constants, limits and a ramp table.
// Channel values are in mV and uA (constants, limits), the heater in V, the pressure in mbar.
UnitMemory DefaultMemory();

struct UnitSnapshot {
  UnitMemory working;   // what the unit runs with (changed by c, l, p, T)
  UnitMemory eeprom;    // what survives a reboot (written by s)
  std::uint8_t status = 0;
  protocol::TConfigData config;   // last applied 'F' record
  float value[3] = {0, 0, 0};     // 'V' values: channel 1, channel 2, heater
  int reboots = 0;
  int saves = 0;
  FlashRuns runs = FlashRuns::Application;  // what the controller runs now (sim/flash.h)
  std::string version;  // the running application's answer to 0x48 (empty when none runs)
};

// The unit's physical outputs now (what a meter on its terminals reads, without noise).
struct Outputs {
  double u[2] = {0, 0}, i[2] = {0, 0};
  double heater_v = 0;
};

}  // namespace ox::sim
