// The settings and constants as the pages lay them out: the order of their controls (which is
// also the preference-file order), the controls' names and captions, and the two presets.
#pragma once

#include <array>
#include <string>

#include "protocol/keys.h"
#include "protocol/records.h"

namespace ox::app {

// Option boxes, bit 0 first. The captions and control names live in protocol/keys.h, with the
// keys every front end shares.
using protocol::kOptionCount;
using protocol::kOptionNames;
using protocol::kOptionCaptions;
using Options = std::array<bool, kOptionCount>;
std::uint8_t OptionByte(const Options& o);
Options OptionsFromByte(std::uint8_t b);

// Limits in page order: per channel and quantity maximum, minimum, step; the heater step last.
using protocol::kLimitCount;
using protocol::kLimitCaptions;
using protocol::kLimitEdits;
// Page index of each limit in record (wire) order, as SetData reads them.
inline constexpr std::array<int, kLimitCount> kLimitRecordOrder = {0, 1, 3, 4, 6, 7, 9, 10,
                                                                   2, 5, 8, 11, 12};
float& LimitField(protocol::TLimitsData& r, int page_index);
inline float LimitField(const protocol::TLimitsData& r, int page_index) {
  return LimitField(const_cast<protocol::TLimitsData&>(r), page_index);
}

// Constants in page order: channel 1 (U side, then I side), channel 2, heater, pressure.
using protocol::kConstCount;
using protocol::kConstEdits;
using protocol::kConstCaptions;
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
