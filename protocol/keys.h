// The names of the unit's options, limits and constants, once for every front end (the library,
// the command line, the Python package, the Tango server): each key's printed name, its part,
// where it lives in its record, its unit of measure and a short description. Names are matched
// in any case, with the pages' control names (cbPTSHOW, edCH1MAXU, edUslope1, Uslope1) as
// aliases. The pages' captions and control names live here too, so they exist once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ox::protocol {

// Option boxes, bit 0 first.
inline constexpr int kOptionCount = 5;
inline constexpr std::array<const char*, kOptionCount> kOptionNames = {
    "cbPTSHOW", "cbHEATER", "cbSHOWBATT", "cbCH1DSBL", "cbCH2DSBL"};
inline constexpr std::array<const char*, kOptionCount> kOptionCaptions = {
    "PTSHOW", "HEATER", "SHOWBATT", "CH1DSBL", "CH2DSBL"};

// Limits in page order: per channel and quantity maximum, minimum, step; the heater step last.
inline constexpr int kLimitCount = 13;
inline constexpr std::array<const char*, kLimitCount> kLimitCaptions = {
    "CH1_MAX_U", "CH1_MIN_U", "CH1_STEP_U", "CH1_MAX_I", "CH1_MIN_I", "CH1_STEP_I", "CH2_MAX_U",
    "CH2_MIN_U", "CH2_STEP_U", "CH2_MAX_I", "CH2_MIN_I", "CH2_STEP_I", "HEATER_STEP"};
inline constexpr std::array<const char*, kLimitCount> kLimitEdits = {
    "edCH1MAXU", "edCH1MINU", "edCH1STEPU", "edCH1MAXI", "edCH1MINI", "edCH1STEPI", "edCH2MAXU",
    "edCH2MINU", "edCH2STEPU", "edCH2MAXI", "edCH2MINI", "edCH2STEPI", "edHEATERSTEP"};

// Constants in page order: channel 1 (U side, then I side), channel 2, heater, pressure.
inline constexpr int kConstCount = 22;
inline constexpr std::array<const char*, kConstCount> kConstEdits = {
    "edUslope1",   "edUinter1",    "edDACUslope1", "edDACUinter1", "edIslope1",
    "edIinter1",   "edDACIslope1", "edDACIInter1", "edUslope2",    "edUinter2",
    "edDACUslope2", "edDACUinter2", "edIslope2",   "edIinter2",    "edDACIslope2",
    "edDACIinter2", "edHeatSlope",  "edHeatInter", "edDACHeatSlope", "edDACHeatInter",
    "edPslope",    "edPinter"};
inline constexpr std::array<const char*, kConstCount> kConstCaptions = {
    "U_slope", "U_intercept", "DAC_U_slope", "DAC_U_intercept", "I_slope", "I_intercept",
    "DAC_I_slope", "DAC_I_intercept", "U_slope", "U_intercept", "DAC_U_slope",
    "DAC_U_intercept", "I_slope", "I_intercept", "DAC_I_slope", "DAC_I_intercept", "Slope",
    "Intercept", "DAC_slope", "DAC_intercept", "P_slope", "P_intercept"};

enum class KeyPart : std::uint8_t { kOption, kLimit, kConstant };
// "option", "limit", "constant".
const char* PartName(KeyPart part);

struct KeyInfo {
  const char* name;  // as printed: PTSHOW, CH1_MAX_U, U_slope1, Heat_slope, P_intercept
  KeyPart part;
  int index;               // place in its part, page order (options: the bit number)
  std::uint8_t mask;       // options: the bit in the option byte; else 0
  std::size_t offset;      // limits, constants: the Single's byte offset in TLimitsData / TEEConstThread
  const char* unit;        // unit of measure; "" for none (options)
  const char* description;
  const char* edit;        // the page's control name, an alias (cbPTSHOW, edCH1MAXU, edUslope1)
};

// Every key: the five options (bit order), the 13 limits and the 22 constants (page order).
std::span<const KeyInfo> Keys();
// The key with this name, printed name or alias (a constant's control name also without its
// "ed"), in any case; nullptr when none.
const KeyInfo* FindKey(std::string_view name);

}  // namespace ox::protocol
