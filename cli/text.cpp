/*
 * Text and JSON spellings of numbers, switches and UTC times, built on std::to_chars, strtod,
 * strftime and gmtime_r.
 */
#include "cli/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ox::cli {

std::string NumText(float v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  // to_chars with no format or precision writes the shortest text that reads back to the same
  // float.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

nlohmann::json NumJson(float v) {
  // NaN and infinities become JSON strings, because JSON numbers cannot hold them.
  if (!std::isfinite(v)) return NumText(v);
  // The double nearest the short text prints as that text again.
  return std::strtod(NumText(v).c_str(), nullptr);
}

std::optional<bool> ParseSwitch(std::string_view text) {
  std::string t;
  // ASCII-only lowercasing, so "ON" and "On" both match "on".
  for (char ch : text) t += char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return false;
  return std::nullopt;
}

std::string IsoTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Rounds toward minus infinity for times before the epoch. For example, ms = -1500 gives -1 - 1
  // = -2 seconds, and the fraction ((-500) + 1000) % 1000 = 500 gives ".500".
  const std::time_t secs = std::time_t(ms / 1000 - (ms % 1000 < 0));
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03dZ", int(((ms % 1000) + 1000) % 1000));
  return std::string(text, n) + frac;
}

}  // namespace ox::cli
