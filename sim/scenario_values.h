// How scenario values are written (sim/README.md): numbers decimal or 0x hexadecimal, lists
// separated by commas, booleans as 1/0, true/false, yes/no, on/off. Shared by the scenario
// parser and the device kinds' keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ox::sim {

std::string Trim(const std::string& s);
// An integer within lo..hi.
bool ParseInt(const std::string& s, long long lo, long long hi, long long* out);
// A finite number.
bool ParseDouble(const std::string& s, double* out);
// Comma-separated items, trimmed; an empty text is an empty list.
std::vector<std::string> SplitList(const std::string& s);
// Between min and max numbers.
bool ParseFloats(const std::string& s, std::size_t min, std::size_t max, std::vector<float>* out);
bool ParseBool(const std::string& s, bool* out);

}  // namespace ox::sim
