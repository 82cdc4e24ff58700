// Number texts of the plot: grid labels, the general 15-digit form, the fixed layout of the curve
// file, and parsing with the user's separators. Texts are UTF-8; separators come from the caller
// (the widgets pass the locale's), so this stays free of any toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ox::plot {

struct Separators {
  std::string decimal = ".";
  std::string group = ",";
};

// Number form: 5 significant digits, `r` decimals, grouped integer digits. Values of 100000 and
// more (after rounding) take the compact scientific layout "1.2346E+5" (trailing zeros dropped).
std::string FormatNumber5(double v, int r, const Separators& sep);
// Exponent form: 3 significant digits, "E", a sign always, exponent of at least r digits (r > 4:
// as few as needed).
std::string FormatExponent3(double v, int r, const Separators& sep);
// The grid label rule: exponent form for 0 < |v| < 1e-5, else the number form.
std::string GridLabel(double v, int r, const Separators& sep);
// General form: 15 significant digits, no trailing zeros, plain for 1e-4 <= |v| < 1e15.
std::string FormatG(double v, std::string_view decimal = ".");
// Fixed scientific layout of the curve file: 23 characters, "." always, e.g. " 1.50000000000000E+0000".
std::string FormatFixed23(double v);

// A number with surrounding spaces allowed, the decimal separator `decimal` and, when alsoDot,
// "." as well. Accepts a sign, digits, one separator, an exponent, and INF/NAN. No grouping.
bool ParseNumber(std::string_view text, std::string_view decimal, bool alsoDot, double& out);
// A signed decimal integer with surrounding spaces allowed, within 32 bits.
bool ParseInt(std::string_view text, int32_t& out);

}  // namespace ox::plot
