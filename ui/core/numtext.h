// Numbers as the pages show them: general format with up to 15 significant digits and the
// locale's decimal separator, parsed back with the same rules. Locale-independent inside: the
// separator is passed in by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ox::app {

// Shortest of fixed and scientific notation, 15 significant digits, trailing zeros removed:
// "99.9899978637695", "-485", "1E-5", "1.5E20". NaN is "NAN", infinities "INF" and "-INF", a
// negative zero "-0".
std::string FormatNumber(double v, char sep);
// A Single is widened first, so 99.99f shows as "99.9899978637695".
inline std::string FormatSingle(float v, char sep) { return FormatNumber(double(v), sep); }
std::string FormatInteger(long long v);

// Blanks around the number are allowed; then an optional sign, digits with at most one
// separator, and an optional exponent ("E"/"e", optional sign, digits); or "INF" with an optional
// sign, as FormatNumber shows an infinity. Nothing else: "NAN" is the callers' business (the
// constants write and the preference file each have their rule), and a number beyond the double
// range is an error, not an infinity.
std::optional<double> ParseNumber(std::string_view text, char sep);
// As ParseNumber, but the value must fit a Single (an overflow is a conversion error).
std::optional<float> ParseSingle(std::string_view text, char sep);
// Whole numbers in the 32-bit range, optional sign and surrounding blanks.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// The text shown for a NaN; the constants write treats any text containing it as 0.
inline constexpr std::string_view kNanText = "NAN";
inline constexpr std::string_view kInfText = "INF";
inline bool ContainsNanText(std::string_view text) { return text.find(kNanText) != text.npos; }

}  // namespace ox::app
