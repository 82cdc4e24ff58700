// The attributes of a BiasUnit device as data: name, type, unit, format, description and how
// each is read, written and pushed. Tango-free, so the table is one list both the class (which
// declares the attributes) and the device (which serves them) read.
#pragma once

#include <array>
#include <cstdint>

namespace ox::tango {

enum class Field {
  // Measured: one value of each sample, pushed as change and archive events.
  kI1, kU1, kI2, kU2, kP, kT, kR, kHeater, kBatP, kBatN, kStatus, kSequence, kLostSamples,
  // The unit's identity.
  kFirmware, kSerial,
  // Writable.
  kCh1Setpoint, kCh2Setpoint, kHeaterSetpoint, kCh1Mode, kCh2Mode, kCh1Shorted, kCh2Shorted,
};

inline constexpr int kMeasuredCount = 8;  // the Singles I1 .. Heater, read as doubles
inline constexpr int kPushedCount = 13;   // I1 .. LostSamples

enum class Kind { kDouble, kUShort, kUChar, kULong64, kString, kEnum, kBoolean };

struct FieldInfo {
  Field field;
  const char* name;
  Kind kind;
  bool writable;
  const char* unit;
  const char* format;
  const char* description;
  const char* archive_abs_change;  // threshold of the archive event; nullptr: not archived
};

inline constexpr std::array<FieldInfo, 22> kFields = {{
    {Field::kI1, "I1", Kind::kDouble, false, "uA", "%.3f", "Channel 1 current", "1"},
    {Field::kU1, "U1", Kind::kDouble, false, "mV", "%.2f", "Channel 1 voltage", "1"},
    {Field::kI2, "I2", Kind::kDouble, false, "uA", "%.3f", "Channel 2 current", "1"},
    {Field::kU2, "U2", Kind::kDouble, false, "mV", "%.2f", "Channel 2 voltage", "1"},
    {Field::kP, "P", Kind::kDouble, false, "mbar", "%.1f", "Pressure", "1"},
    {Field::kT, "T", Kind::kDouble, false, "K", "%.3f", "Temperature (the unit's table read at R)", "0.1"},
    {Field::kR, "R", Kind::kDouble, false, "Ohm", "%.1f", "Temperature sensor resistance", "1"},
    {Field::kHeater, "Heater", Kind::kDouble, false, "V", "%.4f", "Heater voltage", "0.01"},
    {Field::kBatP, "BatP", Kind::kUShort, false, "", "%d", "Positive battery level (ADC code)", "16"},
    {Field::kBatN, "BatN", Kind::kUShort, false, "", "%d", "Negative battery level (ADC code)", "16"},
    {Field::kStatus, "StatusByte", Kind::kUChar, false, "", "0x%02X",
     "STATUS byte: 0x04/0x08 channel 1/2 in current mode, 0x10/0x20 shorted, 0x80 set values taken", "1"},
    {Field::kSequence, "Sequence", Kind::kULong64, false, "", "%d",
     "Number of the last sample since the open; a gap is a lost sample", nullptr},
    {Field::kLostSamples, "LostSamples", Kind::kULong64, false, "", "%d",
     "Samples numbered but not delivered since the open", "1"},
    {Field::kFirmware, "Firmware", Kind::kString, false, "", "%s", "Firmware version the unit reports", nullptr},
    {Field::kSerial, "Serial", Kind::kString, false, "", "%s", "Serial number of the unit's USB bridge", nullptr},
    {Field::kCh1Setpoint, "Ch1Setpoint", Kind::kDouble, true, "mV", "%.3f",
     "Channel 1 set value: mV in voltage mode, uA in current mode, within the unit's limits", nullptr},
    {Field::kCh2Setpoint, "Ch2Setpoint", Kind::kDouble, true, "mV", "%.3f",
     "Channel 2 set value: mV in voltage mode, uA in current mode, within the unit's limits", nullptr},
    {Field::kHeaterSetpoint, "HeaterSetpoint", Kind::kDouble, true, "V", "%.4f",
     "Heater set value, from 0 to the heater DAC's full scale", nullptr},
    {Field::kCh1Mode, "Ch1Mode", Kind::kEnum, true, "", "%d", "Channel 1 source mode", nullptr},
    {Field::kCh2Mode, "Ch2Mode", Kind::kEnum, true, "", "%d", "Channel 2 source mode", nullptr},
    {Field::kCh1Shorted, "Ch1Shorted", Kind::kBoolean, true, "", "%d", "Channel 1 output shorted", nullptr},
    {Field::kCh2Shorted, "Ch2Shorted", Kind::kBoolean, true, "", "%d", "Channel 2 output shorted", nullptr},
}};

// Polling period of the measured attributes: their periodic events (the archive and change
// events are pushed from the stream).
inline constexpr long kPeriodicMs = 1000;

inline const FieldInfo& InfoOf(Field f) { return kFields[static_cast<int>(f)]; }

}  // namespace ox::tango
