/*
 * Reads scenario values from text; every parser trims first and returns false on bad input without
 * setting its output, except ParseFloats, which clears its list first and keeps the items read
 * before a failure.
 */
#include "sim/scenario_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ox::sim {

std::string Trim(const std::string& s) {
  // Text that is all blanks has no first non-blank character, so it trims to empty.
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long* out) {
  const std::string t = Trim(s);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads a 0x prefix as hexadecimal; errno catches overflow and a nonzero *end any
  // trailing text, so "12x" is refused.
  const long long v = std::strtoll(t.c_str(), &end, 0);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseDouble(const std::string& s, double* out) {
  const std::string t = Trim(s);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // strtod also reads "inf" and "nan", which isfinite then refuses.
  const double v = std::strtod(t.c_str(), &end);
  if (errno || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> items;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) items.push_back(Trim(item));
  // Blank text such as "  " gives getline one empty item, so it becomes an empty list like ""; "
  // 1, 2 " gives {"1", "2"}.
  if (items.size() == 1 && items[0].empty()) items.clear();
  return items;
}

bool ParseFloats(const std::string& s, std::size_t min, std::size_t max, std::vector<float>* out) {
  out->clear();
  for (const auto& item : SplitList(s)) {
    double v;
    if (!ParseDouble(item, &v)) return false;
    out->push_back(float(v));
  }
  return out->size() >= min && out->size() <= max;
}

bool ParseBool(const std::string& s, bool* out) {
  const std::string t = Trim(s);
  // Matching is exact after trimming, so "True" is refused.
  if (t == "1" || t == "true" || t == "yes" || t == "on") return *out = true, true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return *out = false, true;
  return false;
}

}  // namespace ox::sim
