// The maker's serial-number register ("PrefData.txt" on the web server): the next number from
// the register's text, the serial number of a new unit, and the register with a unit's line
// appended. Text only; fetching and uploading are the caller's. No Qt.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace ox::production {

inline constexpr std::string_view kSerialPrefix = "ZAZOR0";  // then the number, no leading zeros
inline constexpr std::string_view kRegisterMarker = "ZAZOR";
// The register is read whole; a longer answer is refused rather than cut, because the upload
// writes back exactly what was read.
inline constexpr std::size_t kRegisterMaxBytes = std::size_t(4) << 20;
inline constexpr std::string_view kRegisterFtpFolder = "/public_html";
inline constexpr std::string_view kRegisterFtpName = "PrefData.txt";

// "<base>/~dorvane/PrefData.txt"; slashes at the end of the base address are ignored.
std::string RegisterUrl(std::string_view web_base);

struct NextNumber {
  bool ok = false;
  int number = 0;      // the register's last number plus 1
  std::string error;   // one sentence when not ok
};

// The decimal number after the LAST "ZAZOR" (its "0" is a leading zero), plus 1. The digits
// end at a blank, a tab, a line end or the end of the text; anything else, no digits, or no
// "ZAZOR" at all is a failure. Earlier lines never count.
NextNumber ParseNextSerialNumber(std::string_view register_text);

// "ZAZOR0" and the number in decimal (57 -> "ZAZOR057"); empty for a negative number, which
// must never reach a unit.
std::string SerialText(int number);

// "dd.mm.yyyy:hh.mm.ss.zzz" from a local broken-down time and its milliseconds.
std::string RegisterStamp(const std::tm& local, int milliseconds);

// The register to upload: the old bytes as read, CR LF, then "<serial> <stamp>" with no line
// end after it. An empty register thus gains an empty first line.
std::string AppendRegisterLine(std::string_view old_register, std::string_view serial, const std::tm& local,
                               int milliseconds);

// A serial number is reserved in the register before any bridge carries it: its line ends in
// this mark until the bridge has come back with it. A marked line stands for a number that is
// taken (never handed out again) but not yet known to be on a unit.
inline constexpr std::string_view kReservedMark = " reserved";

// Where the line of `serial` lies in the register (the line starting with the serial and a
// blank), and whether it still carries the reservation mark.
struct RegisterEntry {
  bool found = false;
  bool reserved = false;
  std::size_t begin = 0, end = 0;  // the line's bytes, without its line end
};
RegisterEntry FindSerial(std::string_view register_text, std::string_view serial);

// The register with the reservation mark taken off the line of `serial`; the text unchanged when
// that line carries none.
std::string ConfirmSerial(std::string_view register_text, std::string_view serial);

}  // namespace ox::production
