// The laboratory meter's text side: SCPI command lines per meter kind and the reading of a
// reply as a number. The transports (COM, GPIB, VISA) only send these lines and read replies.
#pragma once

#include <span>
#include <string_view>

#include "calibration/core/sweep.h"

namespace ox::calibration {

// What ReadMeterNumber gives when a reply is not a number (SCPI's own overflow value).
inline constexpr float kNoReading = 9.9E37f;

// A reply as a number: keep the leading run of 0-9 + - E , . (nothing else, not even a blank);
// replace the first '.', or if there is none the first ',', by `decimal`; convert with `decimal`
// as the decimal separator (sign, digits with at most one separator, optional exponent of 'E',
// sign and digits). A text that does not convert, or whose value is beyond a Single, gives
// kNoReading.
float ReadMeterNumber(std::string_view reply, char decimal);

// The locale's decimal separator as the meter code decides it: '.' when the locale's text for
// 0.5 contains a '.', else ','.
char DecimalFromHalf(std::string_view half_text);

// Every line sent to a meter ends in CR LF, whatever the interface.
inline constexpr std::string_view kIdentityLine = "*IDN?\r\n";  // first line of every run

// Meters told apart by their reply to "*IDN?" (case-sensitive substrings).
enum class MeterKind {
  Generic,       // neither: remote mode, trigger and sample setup; local mode at release
  Hewlett,       // "HEWLETT": trigger and sample setup; nothing at release
  Prist,         // "Prist": no setup; local mode at release
  PristHewlett,  // both: no setup (for "Prist"), nothing at release (for "HEWLETT")
};
MeterKind MeterKindOf(std::string_view identity);

// The lines sent after the identity reply, and the lines sent when the meter is released.
struct MeterScript {
  std::span<const std::string_view> setup;
  std::span<const std::string_view> release;
};
MeterScript ScriptOf(MeterKind kind);

// The measurement line of each point: DC voltage for Voltage and Heater, DC current for
// Current; empty for Pressure, which measures nothing per point.
std::string_view MeasureLine(TMode mode);

}  // namespace ox::calibration
