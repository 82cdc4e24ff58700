// The unit as data: what the program knows of one unit's options, limits and steps, the 22
// calibration constants, the pressure pair and the temperature table, as numbers. The unit
// session reads into it and writes from it; the wizard's pages are views of it; calibration and
// restore change it member by member; preference files and the command line read and write it.
// No text here: the pages' number format (15 digits, the locale's separator, INF/NAN) applies
// only where a view shows or parses a value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/records.h"

namespace ox::protocol {

// The two-point pressure calibration: two known pressures (mbar) and the raw codes the unit
// reported at them (none until "ReadADC" has read one).
struct PressurePair {
  std::int32_t pressure1 = 1000;
  std::int32_t pressure2 = 10;
  std::optional<float> adc1;
  std::optional<float> adc2;
};

// The temperature table as the program holds it: column 1 whole codes (a preference file keeps
// them as 32-bit integers; the wire carries their low 16 bits), column 2 temperatures in kelvin.
struct TableData {
  std::array<std::int32_t, kTableRows> adc{};
  std::array<float, kTableRows> temp{};
};

struct UnitDocument {
  std::uint8_t options = 0;
  TLimitsData limits;         // maxima, minima and steps
  TEEConstThread constants;   // the 22 of the calibration page, and R_slope/R_int
  PressurePair pressure;
  TableData table;

  // Which parts hold values from the unit, a preference file, a preset or the user. A part that
  // holds none is shown empty and is not saved to a file.
  bool has_settings = false;   // options and limits
  bool has_constants = false;
  bool has_table = false;

  // Where each part's values came from. Only a part read from this unit or loaded from a file
  // the user chose may be written to the unit: typing edits the values of a part held and
  // leaves its origin as it is, so no value nobody read (a zero) ever reaches the unit.
  enum class Origin : std::uint8_t { kNone, kUnit, kFile };
  Origin settings_origin = Origin::kNone;
  Origin constants_origin = Origin::kNone;
  Origin table_origin = Origin::kNone;
};

// The parts of the document, as a set: what a read or a write changed, so that a view redraws
// only those.
using Parts = unsigned;
inline constexpr Parts kSettingsPart = 1;   // option byte and limits
inline constexpr Parts kConstantsPart = 2;
inline constexpr Parts kTablePart = 4;

// Every constants write sends these fixed sensor-reading constants.
inline constexpr std::uint32_t kRSlopeBits = 0x3C0298E1;  // 0.007971019...
inline constexpr std::uint32_t kRIntBits = 0xC302EEC8;    // -130.9327392578125

// The constants record a write sends for the document's constants: an unprogrammed (NaN)
// constant goes as 0, and R_slope/R_int are the fixed sensor constants.
TEEConstThread ConstantsToSend(const TEEConstThread& constants);

// One of the table's six wire pages (kPageSize bytes): pages 0-1 the low 16 bits of the codes,
// 50 to a page; pages 2-5 the temperatures, 25 to a page.
void TablePageBytes(const TableData& table, int page, std::uint8_t* out);
// The rows one received page covers, as the unit sent them.
void SetTablePage(TableData& table, int page, const std::uint8_t* bytes);

}  // namespace ox::protocol
