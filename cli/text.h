// How the command line spells values: numbers as the shortest text that reads back to the same
// Single, switches in one set of spellings, times in ISO 8601. Every sub-command prints and reads
// through these, in text and in JSON alike.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ox::cli {

// The shortest decimal text that reads back to exactly `v` ("0.1", not 0.100000001490116);
// INF, -INF and NAN as the pages write them, so the text reads back through every parser here.
std::string NumText(float v);
// The same number in JSON: the double whose shortest text is NumText's (so a reader that turns
// it back into a Single gets `v`); JSON has no infinity or NaN, those go as NumText's string.
nlohmann::json NumJson(float v);

// A switch's value: 1/0, true/false, yes/no, on/off, in any case; nothing else.
std::optional<bool> ParseSwitch(std::string_view text);
inline constexpr const char* kSwitchSpellings = "1/0, true/false, yes/no or on/off";

// "2026-12-16T01:05:46.123Z": UTC, milliseconds.
std::string IsoTime(std::chrono::system_clock::time_point t);

}  // namespace ox::cli
