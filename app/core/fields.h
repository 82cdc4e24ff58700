// The settings and constants as the pages lay them out: the order of their controls (which is
// also the preference-file order), the controls' names and captions, and the two presets.
#pragma once

#include <array>
#include <string>

#include "protocol/records.h"

namespace ox::app {

// Option boxes, bit 0 first.
inline constexpr int kOptionCount = 5;
inline constexpr std::array<const char*, kOptionCount> kOptionNames = {
    "cbPTSHOW", "cbHEATER", "cbSHOWBATT", "cbCH1DSBL", "cbCH2DSBL"};
inline constexpr std::array<const char*, kOptionCount> kOptionCaptions = {
    "PTSHOW", "HEATER", "SHOWBATT", "CH1DSBL", "CH2DSBL"};
using Options = std::array<bool, kOptionCount>;
std::uint8_t OptionByte(const Options& o);
Options OptionsFromByte(std::uint8_t b);

// Limits in page order: per channel and quantity maximum, minimum, step; the heater step last.
inline constexpr int kLimitCount = 13;
inline constexpr std::array<const char*, kLimitCount> kLimitCaptions = {
    "CH1_MAX_U", "CH1_MIN_U", "CH1_STEP_U", "CH1_MAX_I", "CH1_MIN_I", "CH1_STEP_I", "CH2_MAX_U",
    "CH2_MIN_U", "CH2_STEP_U", "CH2_MAX_I", "CH2_MIN_I", "CH2_STEP_I", "HEATER_STEP"};
inline constexpr std::array<const char*, kLimitCount> kLimitEdits = {
    "edCH1MAXU", "edCH1MINU", "edCH1STEPU", "edCH1MAXI", "edCH1MINI", "edCH1STEPI", "edCH2MAXU",
    "edCH2MINU", "edCH2STEPU", "edCH2MAXI", "edCH2MINI", "edCH2STEPI", "edHEATERSTEP"};
// Page index of each limit in record (wire) order, as SetData reads them.
inline constexpr std::array<int, kLimitCount> kLimitRecordOrder = {0, 1, 3, 4, 6, 7, 9, 10,
                                                                   2, 5, 8, 11, 12};
float& LimitField(protocol::TLimitsData& r, int page_index);
inline float LimitField(const protocol::TLimitsData& r, int page_index) {
  return LimitField(const_cast<protocol::TLimitsData&>(r), page_index);
}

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
// Where a constant is shown, for messages: "Channel2 I_slope", "Heater Slope".
std::string ConstLabel(int page_index);
inline constexpr int kConstPslope = 20;
inline constexpr int kConstPinter = 21;
float& ConstField(protocol::TEEConstThread& r, int page_index);
inline float ConstField(const protocol::TEEConstThread& r, int page_index) {
  return ConstField(const_cast<protocol::TEEConstThread&>(r), page_index);
}

// Factory presets: boxes and limit texts in page order ('.' is replaced by the separator).
struct Preset {
  Options options;
  std::array<const char*, kLimitCount> limits;
};
extern const Preset kPresetVIDERO;
extern const Preset kPresetVUD;
std::string PresetText(const char* text, char sep);

}  // namespace ox::app
