/*
 * Turns the document's constants and table into their wire forms and reads table pages back. A
 * table page maps to fixed rows: pages 0 and 1 hold 16-bit codes, pages 2 to 5 hold floats.
 */
#include "protocol/document.h"

#include <bit>
#include <cmath>

namespace ox::protocol {

TEEConstThread ConstantsToSend(const TEEConstThread& constants) {
  std::array<float, 24> a = ConstToArray(constants);
  for (float& v : a)
    if (std::isnan(v)) v = 0;
  TEEConstThread out = ConstFromArray(a);
  out.R_slope = std::bit_cast<float>(kRSlopeBits);
  out.R_int = std::bit_cast<float>(kRIntBits);
  return out;
}

void TablePageBytes(const TableData& table, int page, std::uint8_t* out) {
  // An out-of-range page leaves out untouched.
  if (page < 0 || page >= kTablePages) return;
  if (page < 2) {
    for (int j = 0; j < 50; ++j)
      PutU16(out + 2 * j, std::uint16_t(std::uint32_t(table.adc[std::size_t(50 * page + j)]) & 0xFFFF));
  } else {
    // Page 3, for example, carries temperature rows 25 to 49.
    for (int j = 0; j < 25; ++j) PutF32(out + 4 * j, table.temp[std::size_t(25 * (page - 2) + j)]);
  }
}

void SetTablePage(TableData& table, int page, const std::uint8_t* bytes) {
  if (page < 0 || page >= kTablePages) return;
  if (page < 2) {
    for (int j = 0; j < 50; ++j) table.adc[std::size_t(50 * page + j)] = GetU16(bytes + 2 * j);
  } else {
    for (int j = 0; j < 25; ++j) table.temp[std::size_t(25 * (page - 2) + j)] = GetF32(bytes + 4 * j);
  }
}

}  // namespace ox::protocol
