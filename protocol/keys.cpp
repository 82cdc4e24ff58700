/*
 * Builds, at compile time, one table of every option, limit and constant key from the caption and
 * control-name arrays of keys.h, with each limit's and constant's byte offset taken from its
 * record struct. Keys hands out the whole table in its fixed order: the options by bit, then the
 * limits, then the constants. FindKey walks that same table and compares names without regard to
 * case.
 */
#include "protocol/keys.h"

#include <cctype>
#include <cstddef>
#include <iterator>

#include "protocol/records.h"

namespace ox::protocol {

namespace {

// The option's bit picks both its caption and its control name, and gives its mask; bit 3, for
// example, gives CH1DSBL, cbCH1DSBL and mask 0x08. The unit stays "" and the offset stays 0.
constexpr KeyInfo Option(int bit, const char* description) {
  return {kOptionCaptions[std::size_t(bit)], KeyPart::kOption, bit, std::uint8_t(1u << bit), 0, "", description,
          kOptionNames[std::size_t(bit)]};
}

// The index picks the caption and control name from the limit arrays, so it must equal the limit's
// position in page order.
constexpr KeyInfo Limit(int i, std::size_t offset, const char* unit, const char* description) {
  return {kLimitCaptions[std::size_t(i)], KeyPart::kLimit, i, 0, offset, unit, description, kLimitEdits[std::size_t(i)]};
}

// The printed name is passed in rather than taken from kConstCaptions, whose entries repeat for
// the two channels (U_slope appears twice), so every printed name stays distinct.
constexpr KeyInfo Const(int i, const char* name, std::size_t offset, const char* unit, const char* description) {
  return {name, KeyPart::kConstant, i, 0, offset, unit, description, kConstEdits[std::size_t(i)]};
}

// Channel set-points and readings are in mV and uA, the heater's in V, the pressure in mbar
// (the unit's measurement record and its set values use them); a reading turns an ADC code into
// that unit (slope per code), an output turns a set-point into a DAC code (codes per unit).
#define OX_LIMIT(field) offsetof(TLimitsData, field)
// Each constant field holds one 4-byte value per channel, so channel ch sits 4 * ch bytes past the
// field's start; OX_CONST(U_slope, 1) is U_slope's offset plus 4.
#define OX_CONST(field, ch) (offsetof(TEEConstThread, field) + 4 * (ch))

// Each helper's index must equal its position in the keys.h arrays, because the helpers read
// captions and control names through it.
constexpr KeyInfo kKeys[] = {
    Option(0, "pressure and temperature inputs in use"),
    Option(1, "heater in use"),
    Option(2, "battery levels shown on the unit"),
    Option(3, "channel 1 disabled"),
    Option(4, "channel 2 disabled"),

    Limit(0, OX_LIMIT(CH1_MAX_U), "mV", "channel 1 highest voltage set-point"),
    Limit(1, OX_LIMIT(CH1_MIN_U), "mV", "channel 1 lowest voltage set-point"),
    Limit(2, OX_LIMIT(CH1_STEP_U), "mV", "channel 1 voltage step"),
    Limit(3, OX_LIMIT(CH1_MAX_I), "uA", "channel 1 highest current set-point"),
    Limit(4, OX_LIMIT(CH1_MIN_I), "uA", "channel 1 lowest current set-point"),
    Limit(5, OX_LIMIT(CH1_STEP_I), "uA", "channel 1 current step"),
    Limit(6, OX_LIMIT(CH2_MAX_U), "mV", "channel 2 highest voltage set-point"),
    Limit(7, OX_LIMIT(CH2_MIN_U), "mV", "channel 2 lowest voltage set-point"),
    Limit(8, OX_LIMIT(CH2_STEP_U), "mV", "channel 2 voltage step"),
    Limit(9, OX_LIMIT(CH2_MAX_I), "uA", "channel 2 highest current set-point"),
    Limit(10, OX_LIMIT(CH2_MIN_I), "uA", "channel 2 lowest current set-point"),
    Limit(11, OX_LIMIT(CH2_STEP_I), "uA", "channel 2 current step"),
    Limit(12, OX_LIMIT(HEATER_STEP), "V", "heater set-point step"),

    Const(0, "U_slope1", OX_CONST(U_slope, 0), "mV/code", "channel 1 voltage reading slope"),
    Const(1, "U_intercept1", OX_CONST(U_int, 0), "mV", "channel 1 voltage reading intercept"),
    Const(2, "DAC_U_slope1", OX_CONST(DAC_U_slope, 0), "code/mV", "channel 1 voltage output slope"),
    Const(3, "DAC_U_intercept1", OX_CONST(DAC_U_int, 0), "code", "channel 1 voltage output intercept"),
    Const(4, "I_slope1", OX_CONST(I_slope, 0), "uA/code", "channel 1 current reading slope"),
    Const(5, "I_intercept1", OX_CONST(I_int, 0), "uA", "channel 1 current reading intercept"),
    Const(6, "DAC_I_slope1", OX_CONST(DAC_I_slope, 0), "code/uA", "channel 1 current output slope"),
    Const(7, "DAC_I_intercept1", OX_CONST(DAC_I_int, 0), "code", "channel 1 current output intercept"),
    Const(8, "U_slope2", OX_CONST(U_slope, 1), "mV/code", "channel 2 voltage reading slope"),
    Const(9, "U_intercept2", OX_CONST(U_int, 1), "mV", "channel 2 voltage reading intercept"),
    Const(10, "DAC_U_slope2", OX_CONST(DAC_U_slope, 1), "code/mV", "channel 2 voltage output slope"),
    Const(11, "DAC_U_intercept2", OX_CONST(DAC_U_int, 1), "code", "channel 2 voltage output intercept"),
    Const(12, "I_slope2", OX_CONST(I_slope, 1), "uA/code", "channel 2 current reading slope"),
    Const(13, "I_intercept2", OX_CONST(I_int, 1), "uA", "channel 2 current reading intercept"),
    Const(14, "DAC_I_slope2", OX_CONST(DAC_I_slope, 1), "code/uA", "channel 2 current output slope"),
    Const(15, "DAC_I_intercept2", OX_CONST(DAC_I_int, 1), "code", "channel 2 current output intercept"),
    Const(16, "Heat_slope", OX_CONST(UH_slope, 0), "V/code", "heater reading slope"),
    Const(17, "Heat_intercept", OX_CONST(UH_int, 0), "V", "heater reading intercept"),
    Const(18, "DAC_Heat_slope", OX_CONST(DAC_UH_slope, 0), "code/V", "heater output slope"),
    Const(19, "DAC_Heat_intercept", OX_CONST(DAC_UH_int, 0), "code", "heater output intercept"),
    Const(20, "P_slope", OX_CONST(P_slope, 0), "mbar/code", "pressure reading slope"),
    Const(21, "P_intercept", OX_CONST(P_int, 0), "mbar", "pressure reading intercept"),
};

#undef OX_LIMIT
#undef OX_CONST

// Keeps the table and the three counts of keys.h in step: a key added to one but not the other
// stops the build.
static_assert(std::size(kKeys) == kOptionCount + kLimitCount + kConstCount);

// Compares two texts ASCII letter by letter without regard to case; texts of different lengths
// never match.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

const char* PartName(KeyPart part) {
  switch (part) {
    case KeyPart::kOption: return "option";
    case KeyPart::kLimit: return "limit";
    case KeyPart::kConstant: return "constant";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::span<const KeyInfo> Keys() { return kKeys; }

// A linear search in table order, so when two keys could match, the first one in the table wins.
const KeyInfo* FindKey(std::string_view name) {
  for (const KeyInfo& k : kKeys) {
    const std::string_view edit = k.edit;
    if (SameText(name, k.name) || SameText(name, edit)) return &k;
    // Only constants also match their control name without its first two characters ("edUslope1"
    // gives "Uslope1"); every constant's control name is longer than two characters, so substr(2)
    // never throws.
    if (k.part == KeyPart::kConstant && SameText(name, edit.substr(2))) return &k;
  }
  return nullptr;
}

}  // namespace ox::protocol
