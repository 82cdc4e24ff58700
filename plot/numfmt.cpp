/*
 * Formats doubles into the plot's text forms and parses user text back. Every form is built from
 * the digit string and decimal exponent that Decompose takes from std::to_chars, so no output
 * depends on the C locale. Decimal and group separators come from the caller and are inserted as
 * given strings. Non-finite values print as NAN, INF or -INF, and ParseNumber reads those words
 * back in any letter case.
 */
#include "plot/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ox::plot {

namespace {

// Digits and decimal exponent of |v| rounded to `sig` significant digits (v finite, nonzero).
void Decompose(double v, int sig, std::string& digits, int& exp10) {
  // to_chars: locale independent, unlike printf once the toolkit has set the user's locale.
  char buf[64];
  // Scientific with precision sig - 1 gives exactly sig significant digits, and the end is one
  // byte short so the terminator fits; e.g. 1234.5 with sig 3 gives "1.23e+03", so digits becomes
  // "123" and exp10 becomes 3.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific, sig - 1);
  *r.ptr = 0;
  digits.clear();
  const char* p = buf;
  // Copies the digits up to the 'e', which drops the '.'; fabs above keeps a '-' out of the text.
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  // atoi reads the exponent's own sign, so "+03" gives 3 and "-07" gives -7.
  exp10 = *p == 'e' ? std::atoi(p + 1) : 0;
}

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

// Only the magnitude is written, left-padded with zeros; callers add the sign. E.g. e = -7 and
// minDigits 4 give "0007".
std::string ExpText(int e, int minDigits) {
  std::string d = std::to_string(e < 0 ? -e : e);
  while (static_cast<int>(d.size()) < minDigits) d.insert(d.begin(), '0');
  return d;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// OR-ing 0x20 folds ASCII capitals onto lower case, so "inf" and "Inf" both match "INF".
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

}  // namespace

// v is first rounded to 5 significant digits by a round trip through 4-decimal scientific text, so
// the compact-form test sees the rounded value: 99999.6 becomes 100000 and prints "1E+5". r is
// clamped to 0..30.
std::string FormatNumber5(double v, int r, const Separators& sep) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (r < 0) r = 0;
  if (r > 30) r = 30;
  char buf[512];
  auto c5 = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 4);
  double v5 = 0;
  std::from_chars(buf, c5.ptr, v5);
  if (std::fabs(v5) >= 100000) {
    std::string digits;
    int e;
    Decompose(v5, 5, digits, e);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string s = v5 < 0 ? "-" : "";
    s += digits[0];
    if (digits.size() > 1) s += sep.decimal + digits.substr(1);
    return s + "E" + (e < 0 ? "-" : "+") + ExpText(e, 1);
  }
  // Example: 1234.567 with r = 2 rounds to 1234.6, prints "1234.60" and groups to "1,234.60" with
  // the default separators.
  auto cf = std::to_chars(buf, buf + sizeof buf, v5, std::chars_format::fixed, r);
  std::string t(buf, cf.ptr);
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.erase(0, 1);
  const size_t dot = t.find('.');
  std::string ip = t.substr(0, dot), fp = dot == std::string::npos ? "" : t.substr(dot + 1);
  // -0.001 with r = 2 prints as "-0.00"; with every digit zero, the sign is dropped.
  if (neg && ip.find_first_not_of('0') == std::string::npos &&
      fp.find_first_not_of('0') == std::string::npos)
    neg = false;  // no "-0"
  std::string grouped;
  for (size_t i = 0; i < ip.size(); ++i) {
    // A separator goes before each digit that starts a group of three counted from the right:
    // "1234567" gives "1,234,567".
    if (i > 0 && (ip.size() - i) % 3 == 0) grouped += sep.group;
    grouped += ip[i];
  }
  std::string s = neg ? "-" : "";
  s += grouped;
  if (r > 0) s += sep.decimal + fp;
  return s;
}

// Zero is handled first because Decompose needs a nonzero value. Example: 1.234e-7 with r = 2
// gives digits "123" and e = -7, so the result is "1.23E-07".
std::string FormatExponent3(double v, int r, const Separators& sep) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (v == 0) return "0" + sep.decimal + "00E+" + ExpText(0, r > 4 ? 1 : r);
  std::string digits;
  int e;
  Decompose(v, 3, digits, e);
  std::string s = v < 0 ? "-" : "";
  s += digits.substr(0, 1) + sep.decimal + digits.substr(1, 2) + "E" + (e < 0 ? "-" : "+");
  return s + ExpText(e, r > 4 ? 1 : r);
}

std::string GridLabel(double v, int r, const Separators& sep) {
  // Zero is left out, so it takes the number form ("0" or "0.00") rather than an exponent.
  if (v != 0 && v > -0.00001 && v < 0.00001) return FormatExponent3(v, r, sep);
  return FormatNumber5(v, r, sep);
}

std::string FormatG(double v, std::string_view decimal) {
  if (!std::isfinite(v)) return NonFinite(v);
  if (v == 0) return "0";
  std::string digits;
  int e;
  // 1234.5 gives "123450000000000" and e = 3; the trailing zeros are stripped to "12345", which
  // prints as "1234.5".
  Decompose(v, 15, digits, e);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string s = v < 0 ? "-" : "";
  // Plain range 1e-4 <= |v| < 1e15, judged on the rounded value.
  const bool plain = e >= -4 && e < 15;
  if (plain) {
    if (e >= 0) {
      std::string ip = digits.substr(0, std::min<size_t>(digits.size(), e + 1));
      while (static_cast<int>(ip.size()) < e + 1) ip += '0';
      s += ip;
      if (static_cast<int>(digits.size()) > e + 1) s += std::string(decimal) + digits.substr(e + 1);
    } else {
      // 0.00012 gives digits "12" and e = -4, which makes "0." + "000" + "12".
      s += "0" + std::string(decimal) + std::string(-e - 1, '0') + digits;
    }
    return s;
  }
  s += digits.substr(0, 1);
  if (digits.size() > 1) s += std::string(decimal) + digits.substr(1);
  // Unlike the other forms, this exponent has no '+' and no padding: 1e20 prints as "1E20".
  return s + "E" + (e < 0 ? "-" : "") + std::to_string(e < 0 ? -e : e);
}

// A space takes the place of a plus sign so the sign column is always filled. Zero becomes "
// 0.00000000000000E+0000": 1 + 1 + 1 + 14 + 1 + 1 + 4 = 23 characters.
std::string FormatFixed23(double v) {
  if (!std::isfinite(v)) {
    std::string t = NonFinite(v);
    if (t[0] != '-') t = " " + t;
    return t;
  }
  std::string digits;
  int e = 0;
  if (v == 0) digits = std::string(15, '0');
  else Decompose(v, 15, digits, e);
  // -0.0 compares equal to 0, so it gets the space as well.
  std::string s = (v < 0 || std::signbit(v)) && v != 0 ? "-" : " ";
  s += digits.substr(0, 1) + "." + digits.substr(1) + "E" + (e < 0 ? "-" : "+") + ExpText(e, 4);
  return s;
}

// Builds t, a plain copy of the number with '.' in place of the user's separator, and hands it to
// from_chars. Input such as "1,234" with decimal "." stops at the ',' and is refused by the final
// check for leftover text.
bool ParseNumber(std::string_view text, std::string_view decimal, bool alsoDot, double& out) {
  std::string_view s = Trim(text);
  if (s.empty()) return false;
  std::string t;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') t += s[i++];
  std::string_view rest = s.substr(i);
  if (IEquals(rest, "INF")) { out = t == "-" ? -HUGE_VAL : HUGE_VAL; return true; }
  if (IEquals(rest, "NAN")) { out = std::nan(""); return true; }
  int mant = 0;
  bool sepSeen = false;
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') { t += s[i++]; ++mant; continue; }
    // decimal may be several bytes, as a UTF-8 separator can be, and is matched byte for byte.
    if (!sepSeen && !decimal.empty() && s.substr(i, decimal.size()) == decimal) {
      t += '.'; i += decimal.size(); sepSeen = true; continue;
    }
    if (!sepSeen && alsoDot && s[i] == '.') { t += '.'; ++i; sepSeen = true; continue; }
    break;
  }
  // At least one mantissa digit is needed, so ".5" is accepted and "." is not.
  if (mant == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    t += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) t += s[i++];
    int ed = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { t += s[i++]; ++ed; }
    if (ed == 0) return false;
  }
  if (i != s.size()) return false;
  const char* b = t.c_str();
  // from_chars does not accept a leading '+', so it is skipped here.
  if (*b == '+') ++b;
  double v = 0;
  auto [p, ec] = std::from_chars(b, t.c_str() + t.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond double range: infinity for huge magnitudes, zero for tiny ones.
    bool neg = t[0] == '-';
    // 1e400 becomes INF and -1e-400 becomes -0.0.
    bool huge = t.find("e-") == std::string::npos;
    v = huge ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
  } else if (ec != std::errc() || p != t.c_str() + t.size()) {
    return false;
  }
  out = v;
  return true;
}

bool ParseInt(std::string_view text, int32_t& out) {
  std::string_view s = Trim(text);
  // The '+' is removed because from_chars takes only '-'.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int32_t v = 0;
  // Values outside int32 fail with result_out_of_range, so "2147483648" is refused and out is left
  // as it was.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

}  // namespace ox::plot
