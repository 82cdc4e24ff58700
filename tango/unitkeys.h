// What the device asks of the unit's key table through the C API: its identity, a setpoint's
// range by mode (the limits, or the heater DAC's span) and single keys by the command line's
// names. Each returns false and leaves its outputs alone when the unit does not answer.
#pragma once

#include <string>

#include <ordavex.h>

namespace ox::tango {

bool ReadUnitInfo(ox_unit* unit, std::string& serial, std::string& firmware);
// output 0, 1 a channel in mode 0 (voltage) or 1 (current); 2 the heater (mode ignored).
bool ReadRange(ox_unit* unit, int output, int mode, double& min, double& max);
bool GetKey(ox_unit* unit, const std::string& name, double& value, std::string& reason);
// A verified write: `held` is what the unit holds afterwards.
bool SetKey(ox_unit* unit, const std::string& name, double value, double& held, std::string& reason);

}  // namespace ox::tango
