/*
 * Converts between the pages' flat index order and the protocol records. Option boxes pack into
 * one byte with box i at bit i. A page index yields a reference to a limit or constant field, so
 * callers read or write it in place. Preset limit texts are adapted to the decimal separator in
 * use.
 */
#include "app/core/fields.h"

namespace ox::app {

std::uint8_t OptionByte(const Options& o) {
  std::uint8_t b = 0;
  for (int i = 0; i < kOptionCount; ++i)
    if (o[i]) b |= std::uint8_t(1u << i);
  return b;
}

Options OptionsFromByte(std::uint8_t b) {
  Options o{};
  // Bits at or above kOptionCount are dropped.
  for (int i = 0; i < kOptionCount; ++i) o[i] = (b >> i) & 1;
  return o;
}

float& LimitField(protocol::TLimitsData& r, int i) {
  switch (i) {
    case 0: return r.CH1_MAX_U;
    case 1: return r.CH1_MIN_U;
    case 2: return r.CH1_STEP_U;
    case 3: return r.CH1_MAX_I;
    case 4: return r.CH1_MIN_I;
    case 5: return r.CH1_STEP_I;
    case 6: return r.CH2_MAX_U;
    case 7: return r.CH2_MIN_U;
    case 8: return r.CH2_STEP_U;
    case 9: return r.CH2_MAX_I;
    case 10: return r.CH2_MIN_I;
    case 11: return r.CH2_STEP_I;
    // Every index other than 0..11 lands on HEATER_STEP, not only 12.
    default: return r.HEATER_STEP;
  }
}

float& ConstField(protocol::TEEConstThread& r, int i) {
  // Indices 0-7 use array element 0 and 8-15 element 1; for example, 13 gives channel 1 and case
  // 13 % 8 = 5, which is I_int[1]. From 16 up the index is matched as is, and anything past 20
  // falls to P_int.
  int ch = i < 8 ? 0 : 1;
  switch (i < 16 ? i % 8 : i) {
    case 0: return r.U_slope[ch];
    case 1: return r.U_int[ch];
    case 2: return r.DAC_U_slope[ch];
    case 3: return r.DAC_U_int[ch];
    case 4: return r.I_slope[ch];
    case 5: return r.I_int[ch];
    case 6: return r.DAC_I_slope[ch];
    case 7: return r.DAC_I_int[ch];
    case 16: return r.UH_slope;
    case 17: return r.UH_int;
    case 18: return r.DAC_UH_slope;
    case 19: return r.DAC_UH_int;
    case 20: return r.P_slope;
    default: return r.P_int;
  }
}

std::string ConstLabel(int i) {
  // For example, 12 gives "Channel2" followed by kConstCaptions[12], and 18 gives "Heater".
  const char* page = i < 8 ? "Channel1" : i < 16 ? "Channel2" : i < 20 ? "Heater" : "Pressure";
  return std::string(page) + " " + kConstCaptions[i];
}

const Preset kPresetVIDERO = {
    {true, false, false, false, false},
    {"99.99", "-99.99", "0.01", "100", "-100", "0.05", "99.99", "-99.99", "0.01", "100", "-100",
     "0.05", "0"}};
const Preset kPresetVUD = {
    {false, true, true, true, false},
    {"0", "0", "0", "0", "0", "0", "99.99", "-99.99", "0.01", "100", "-100", "0.05", "0.01"}};

std::string PresetText(const char* text, char sep) {
  std::string s(text);
  // Every '.' is replaced, so "99.99" with ',' becomes "99,99".
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

}  // namespace ox::app
