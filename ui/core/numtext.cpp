/*
 * Turns doubles into the pages' text and back without the C locale. FormatNumber rounds with
 * std::to_chars in scientific form, then rebuilds fixed or E notation around the caller's
 * separator. ParseNumber checks the grammar by hand while rewriting the text into the '.' form
 * std::from_chars reads. ParseSingle and ParseInteger refuse values that do not fit their type.
 */
#include "ui/core/numtext.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ox::app {

namespace {
constexpr int kDigits = 15;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string FormatNumber(double v, char sep) {
  if (std::isnan(v)) return std::string(kNanText);
  if (std::isinf(v)) return v > 0 ? std::string(kInfText) : "-" + std::string(kInfText);
  if (v == 0) return std::signbit(v) ? "-0" : "0";  // the sign survives a save and a send

  // d.dddddddddddddde[+-]x: exactly 15 significant digits, correctly rounded.
  char buf[64];
  // The precision counts digits after the point, hence kDigits - 1 for 15 significant digits.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, kDigits - 1);
  std::string_view sci(buf, std::size_t(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (IsDigit(c)) digits += c;
  int exponent = 0;
  // from_chars takes no '+', so it is skipped; 1.5e20 gives "1.50000000000000e+20", so digits
  // "150000000000000" and exponent 20.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  int n = int(digits.size());
  // 1.5e20 becomes digits "15" and exponent 20, giving "1.5E20"; 1e-5 gives "1E-5".
  if (exponent < -4 || exponent >= kDigits) {
    out += digits[0];
    if (n > 1) {
      out += sep;
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    // 0.00123 is digits "123" and exponent -3, giving "0", sep, "00", then "123".
    out += '0';
    out += sep;
    out.append(std::size_t(-exponent - 1), '0');
    out += digits;
  } else if (n <= exponent + 1) {
    // 1500 is digits "15" and exponent 3, giving "15" plus "00".
    out += digits;
    out.append(std::size_t(exponent + 1 - n), '0');
  } else {
    // 99.99f widened is digits "999899978637695" and exponent 1, giving "99", sep,
    // "9899978637695".
    out += digits.substr(0, std::size_t(exponent + 1));
    out += sep;
    out += digits.substr(std::size_t(exponent + 1));
  }
  return out;
}

std::string FormatInteger(long long v) { return std::to_string(v); }

std::optional<double> ParseNumber(std::string_view text, char sep) {
  std::string_view s = Trim(text);
  // What FormatNumber shows for an infinity reads back as one.
  if (s == kInfText || s == "+INF") return std::numeric_limits<double>::infinity();
  if (s == "-INF") return -std::numeric_limits<double>::infinity();
  // Rebuild in the one form from_chars reads, checking the grammar on the way.
  std::string c;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // A '+' is dropped because from_chars reads no leading plus.
    if (s[i] == '-') c += '-';
    ++i;
  }
  // Digits on both sides count together, so ",5" and "5," pass, while a lone sign or separator
  // does not.
  int mantissa_digits = 0;
  while (i < s.size() && IsDigit(s[i])) c += s[i++], ++mantissa_digits;
  if (i < s.size() && s[i] == sep) {
    c += '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) c += s[i++], ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) c += s[i++];
    int exponent_digits = 0;
    while (i < s.size() && IsDigit(s[i])) c += s[i++], ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over is refused: "1.5 kg", or a second separator.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(c.data(), c.data() + c.size(), v);
  // A value beyond the double range fails here, so "1E400" is refused rather than becoming INF.
  if (res.ec != std::errc() || res.ptr != c.data() + c.size()) return std::nullopt;
  return v;
}

std::optional<float> ParseSingle(std::string_view text, char sep) {
  auto v = ParseNumber(text, sep);
  if (!v) return std::nullopt;
  if (std::isinf(*v)) return float(*v);  // written as INF, not an overflow
  // Values just above the largest Single still round to it; beyond that is an overflow.
  constexpr double kLimit = double(std::numeric_limits<float>::max()) * (1 + 0x1p-25);
  if (std::fabs(*v) >= kLimit) return std::nullopt;
  return float(*v);
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  std::string_view s = Trim(text);
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  // from_chars reads '-' itself but not '+'; after a '+' only a digit may follow, so "+-5" and "+
  // 5" are refused.
  if (s.empty() || !(IsDigit(s.front()) || (!plus && s.front() == '-'))) return std::nullopt;
  std::int32_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // "2147483648" is out of range and gives nullopt.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace ox::app
