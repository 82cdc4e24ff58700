// The value of one hexadecimal digit, for the readers of hexadecimal text (the unit's USB
// description, Intel HEX images). No Qt.
#pragma once

namespace ox {

// 0..15 for a digit of either case, -1 for anything else.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace ox
