/*
 * Works on the serial-number register as plain text. It builds the register's address, takes the
 * next serial number from the last marker, formats a serial and a time stamp, and appends a unit's
 * line. It also finds a serial's line and takes the reservation mark off it. Lines are split on CR
 * LF only, and FindSerial gives ConfirmSerial the byte range it edits.
 */
#include "production/core/register.h"

#include <climits>
#include <cstdio>

namespace ox::production {

std::string RegisterUrl(std::string_view web_base) {
  while (!web_base.empty() && web_base.back() == '/') web_base.remove_suffix(1);
  return std::string(web_base) + "/~dorvane/PrefData.txt";
}

NextNumber ParseNextSerialNumber(std::string_view text) {
  NextNumber result;
  const auto marker = text.rfind(kRegisterMarker);
  if (marker == std::string_view::npos) {
    result.error = "The register holds no serial number.";
    return result;
  }
  text.remove_prefix(marker + kRegisterMarker.size());
  long long value = 0;
  size_t i = 0;
  // The marker's own "0" is read as a leading digit: "ZAZOR057 ..." gives the digits 057, so 57,
  // and the result at the end is 58.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping at INT_MAX keeps value + 1 below int overflow; the long long cannot overflow before
    // this check catches it.
    if (value >= INT_MAX) {
      result.error = "The register's last serial number is too large.";
      return result;
    }
  }
  const bool ends =
      i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
  // i == 0 covers a marker at the very end of the text or followed by a non-digit.
  if (i == 0 || !ends) {
    result.error = "The register's last serial number is not a decimal number.";
    return result;
  }
  result.ok = true;
  result.number = int(value) + 1;
  return result;
}

std::string SerialText(int number) {
  if (number < 0) return {};
  return std::string(kSerialPrefix) + std::to_string(number);
}

std::string RegisterStamp(const std::tm& local, int milliseconds) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d:%02d.%02d.%02d.%03d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
  return stamp;
}

std::string AppendRegisterLine(std::string_view old_register, std::string_view serial, const std::tm& local,
                               int milliseconds) {
  std::string out(old_register);
  out += "\r\n";
  out += serial;
  out += ' ';
  out += RegisterStamp(local, milliseconds);
  return out;
}

RegisterEntry FindSerial(std::string_view text, std::string_view serial) {
  RegisterEntry entry;
  if (serial.empty()) return entry;
  std::size_t begin = 0;
  // The <= lets an empty text, or one ending in CR LF, still test its empty last line; the break
  // below ends the loop.
  while (begin <= text.size()) {
    std::size_t end = text.find("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    // The blank after the serial keeps a search for "ZAZOR05" from matching the line "ZAZOR057
    // ...".
    if (line.size() > serial.size() && line.substr(0, serial.size()) == serial && line[serial.size()] == ' ') {
      entry.found = true;
      entry.begin = begin;
      entry.end = end;
      entry.reserved = line.size() >= kReservedMark.size() &&
                       line.substr(line.size() - kReservedMark.size()) == kReservedMark;
      // The last line of the serial counts: the register only ever grows at its end.
    }
    if (end == text.size()) break;
    // Skips the two bytes of CR LF.
    begin = end + 2;
  }
  return entry;
}

std::string ConfirmSerial(std::string_view text, std::string_view serial) {
  const RegisterEntry entry = FindSerial(text, serial);
  std::string out(text);
  // entry.end stops before the line end, so the mark is the last bytes before it; erasing them
  // leaves the stamp and any CR LF that follows.
  if (entry.found && entry.reserved) out.erase(entry.end - kReservedMark.size(), kReservedMark.size());
  return out;
}

}  // namespace ox::production
