/*
 * Turns meter replies into numbers and picks the SCPI lines for each meter kind and measurement
 * mode. ReadMeterNumber trims the reply to the characters a number may hold and normalizes its
 * decimal sign. Convert then checks the shape strictly and reads it with from_chars. The scripts
 * are static arrays, so the spans ScriptOf returns stay valid for the whole program.
 */
#include "calibration/core/meter_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace ox::calibration {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool InReplySet(char c) {
  return IsDigit(c) || c == '+' || c == '-' || c == 'E' || c == ',' || c == '.';
}

// Sign, digits with at most one `decimal`, optional exponent; nothing else. The text rebuilt in
// the one form from_chars reads.
bool Convert(std::string_view s, char decimal, double& out) {
  std::string c;
  std::size_t i = 0;
  // A leading '+' is dropped because from_chars does not accept one; only '-' is carried over.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') c += '-';
    ++i;
  }
  int digits = 0;
  while (i < s.size() && IsDigit(s[i])) c += s[i++], ++digits;
  if (i < s.size() && s[i] == decimal) {
    c += '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) c += s[i++], ++digits;
  }
  if (digits == 0) return false;
  // Only an upper-case 'E' starts an exponent. "1E" with no exponent digits, or "1E+", is rejected
  // rather than read as 1.
  if (i < s.size() && s[i] == 'E') {
    c += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) c += s[i++];
    int exponent_digits = 0;
    while (i < s.size() && IsDigit(s[i])) c += s[i++], ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != s.size()) return false;
  const auto res = std::from_chars(c.data(), c.data() + c.size(), out);
  // from_chars leaves out unchanged on a range error, so the underflow case sets 0 itself. For
  // example, "1e-400" gives 0, while "1e400" is refused.
  if (res.ec == std::errc::result_out_of_range) {
    // Only a huge exponent gets here: beyond a Single either way, or too small to matter.
    if (c.find("e-") == c.npos) return false;
    out = 0;
    return true;
  }
  return res.ec == std::errc() && res.ptr == c.data() + c.size();
}

constexpr std::string_view kRemote = "SYST:REM\r\n";
constexpr std::string_view kLocal = "SYST:LOC\r\n";
constexpr std::string_view kTriggerSetup[] = {"TRIG:SOUR IMM\r\n", "TRIG:COUNT INF\r\n",
                                              "TRIG:DEL 0\r\n", "SAMP:COUN 1\r\n"};
constexpr std::string_view kGenericSetup[] = {kRemote, kTriggerSetup[0], kTriggerSetup[1],
                                              kTriggerSetup[2], kTriggerSetup[3]};
constexpr std::string_view kLocalRelease[] = {kLocal};

}  // namespace

// Example with decimal '.': "+1,234E-3 VDC" keeps "+1,234E-3" (the blank ends it). The first ','
// becomes '.', so Convert reads "1.234e-3" and the result is 0.001234. "1,234.5" becomes
// "1,234.5", the ',' then stops Convert, and the result is kNoReading.
float ReadMeterNumber(std::string_view reply, char decimal) {
  std::size_t keep = 0;
  while (keep < reply.size() && InReplySet(reply[keep])) ++keep;
  std::string text(reply.substr(0, keep));
  std::size_t sep = text.find('.');
  if (sep == text.npos) sep = text.find(',');
  if (sep != text.npos) text[sep] = decimal;
  double v = 0;
  if (!Convert(text, decimal, v)) return kNoReading;
  // Values just above the largest Single still round to it; beyond that the reading is lost.
  constexpr double kLimit = double(std::numeric_limits<float>::max()) * (1 + 0x1p-25);
  if (std::fabs(v) >= kLimit) return kNoReading;
  return float(v);
}

// For example, "0,5" gives ',' and "0.5" gives '.'.
char DecimalFromHalf(std::string_view half_text) {
  return half_text.find('.') != half_text.npos ? '.' : ',';
}

MeterKind MeterKindOf(std::string_view identity) {
  const bool prist = identity.find("Prist") != identity.npos;
  const bool hewlett = identity.find("HEWLETT") != identity.npos;
  if (prist) return hewlett ? MeterKind::PristHewlett : MeterKind::Prist;
  return hewlett ? MeterKind::Hewlett : MeterKind::Generic;
}

// Generic gets the remote line followed by the four trigger lines; Hewlett gets the trigger lines
// without remote mode.
MeterScript ScriptOf(MeterKind kind) {
  switch (kind) {
    case MeterKind::Generic: return {kGenericSetup, kLocalRelease};
    case MeterKind::Hewlett: return {kTriggerSetup, {}};
    case MeterKind::Prist: return {{}, kLocalRelease};
    case MeterKind::PristHewlett: return {{}, {}};
  }
  return {};
}

std::string_view MeasureLine(TMode mode) {
  switch (mode) {
    case TMode::Voltage:
    case TMode::Heater: return "MEAS:VOLT:DC? DEF,DEF\r\n";
    case TMode::Current: return "MEAS:CURR:DC? DEF,DEF\r\n";
    case TMode::Pressure: break;
  }
  return {};
}

}  // namespace ox::calibration
