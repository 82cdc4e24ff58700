/*
 * Reads the unit's identity and key values through the ordavex C API. ReadUnitInfo parses the JSON
 * text that ox_unit_info fills in. ReadRange builds a channel's limit key names, or derives the
 * heater's span from its DAC constants. GetKey and SetKey pass a single key through and copy the
 * library's last error into the reason. Each function works only on the handle its caller gives
 * and keeps no state between calls.
 */
#include "unitkeys.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace ox::tango {

namespace {

// The heater DAC is 13 bits wide.
constexpr double kHeaterFullScale = 8191;

// Turns the C API's nonzero-on-success result into a bool.
bool Key(ox_unit* unit, const char* name, double& value) { return ox_get_key(unit, name, &value) != 0; }

}  // namespace

bool ReadUnitInfo(ox_unit* unit, std::string& serial, std::string& firmware) {
  std::vector<char> text(512);
  // ox_unit_info returns the size it needs. When 512 bytes are too few, the buffer grows to that
  // size and the call is made once more.
  std::int32_t need = ox_unit_info(unit, text.data(), static_cast<std::int32_t>(text.size()));
  if (need > static_cast<std::int32_t>(text.size())) {
    text.resize(static_cast<std::size_t>(need));
    need = ox_unit_info(unit, text.data(), need);
  }
  // Zero, a negative answer, or a second answer that is still too large all count as no answer,
  // and the outputs stay untouched.
  if (need <= 0 || need > static_cast<std::int32_t>(text.size())) return false;
  const auto info = nlohmann::json::parse(text.data(), nullptr, false);
  // Only a string serial is required; anything else in the object is ignored.
  if (!info.is_object() || !info.contains("serial") || !info["serial"].is_string()) return false;
  serial = info["serial"].get<std::string>();
  // null while the unit has not said its version.
  firmware = info.contains("firmware") && info["firmware"].is_string() ? info["firmware"].get<std::string>() : "";
  return true;
}

bool ReadRange(ox_unit* unit, int output, int mode, double& min, double& max) {
  if (output == 2) {
    // No limit holds the heater's maximum: its span is the DAC's, 0 .. full scale in volts by
    // the unit's own DAC constants.
    double slope = 0, intercept = 0;
    if (!Key(unit, "DAC_Heat_slope", slope) || !Key(unit, "DAC_Heat_intercept", intercept)) return false;
    // A slope that is zero, negative or NaN fails here, before it could divide below.
    if (!(slope > 0)) return false;
    min = 0;
    // The voltage at the DAC's top code: with slope 2 and intercept 191, max is (8191 - 191) / 2 =
    // 4000. A max at or below 0 counts as no answer.
    max = (kHeaterFullScale - intercept) / slope;
    return max > min;
  }
  // Output 0 in mode 1 asks CH1_MIN_I and CH1_MAX_I. Any mode other than 1 reads the voltage
  // limits, such as CH2_MIN_U for output 1.
  const std::string channel = "CH" + std::to_string(output + 1);
  const std::string quantity = mode == 1 ? "_I" : "_U";
  double lo = 0, hi = 0;
  if (!Key(unit, (channel + "_MIN" + quantity).c_str(), lo) || !Key(unit, (channel + "_MAX" + quantity).c_str(), hi)) {
    return false;
  }
  min = lo;
  max = hi;
  return true;
}

bool GetKey(ox_unit* unit, const std::string& name, double& value, std::string& reason) {
  if (ox_get_key(unit, name.c_str(), &value)) return true;
  reason = ox_last_error();
  return false;
}

bool SetKey(ox_unit* unit, const std::string& name, double value, double& held, std::string& reason) {
  if (ox_set_key(unit, name.c_str(), value, &held)) return true;
  reason = ox_last_error();
  return false;
}

}  // namespace ox::tango
