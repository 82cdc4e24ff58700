// Builds Intel HEX records for the firmware tests, with a right checksum unless told otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ox::firmware::testing {

// Builds one record as a colon plus two upper-case hex digits per byte: length, address high byte,
// address low byte, type, data, checksum. For example, Data(0, {1}) gives bytes 01 00 00 00 01,
// which sum to 2, so the checksum is 0xFE and the text is ":0100000001FE".
inline std::string Record(std::uint8_t type, std::uint16_t address,
                          const std::vector<std::uint8_t>& data, int checksum_delta = 0) {
  std::vector<std::uint8_t> b = {std::uint8_t(data.size()), std::uint8_t(address >> 8),
                                 std::uint8_t(address), type};
  b.insert(b.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (auto x : b) sum = std::uint8_t(sum + x);
  // The checksum is the two's complement of the byte sum, so all bytes including it sum to zero
  // modulo 256. A nonzero checksum_delta shifts it to make a record the reader must refuse.
  b.push_back(std::uint8_t(-sum + checksum_delta));
  std::string s = ":";
  // Two digits plus the terminating NUL.
  char buf[3];
  for (auto x : b) {
    std::snprintf(buf, sizeof buf, "%02X", x);
    s += buf;
  }
  return s;
}

inline std::string Data(std::uint16_t address, const std::vector<std::uint8_t>& data) {
  return Record(0, address, data);
}

// Its bytes 00 00 00 01 sum to 1, and 0xFF makes the total zero.
inline const std::string kEof = ":00000001FF";

}  // namespace ox::firmware::testing
