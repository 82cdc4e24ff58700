// Checks a HEX text before anything on the unit is erased: the readers themselves trust their
// input (no checksums, 16-bit addresses), so a bad or foreign file is refused here first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/core/geometry.h"
#include "firmware/core/hex.h"

namespace ox::firmware {

struct ImageCheck {
  bool ok = false;
  std::string reason;  // one sentence naming the first fault; empty when ok
};

// Checks the lines the update reader would read (lines that are not records are passed over, as
// the reader does). Every record must be complete with a right checksum and a type 00 to 05;
// extended address records (02, 04) must hold 0, since the reader places data by the 16-bit
// address alone; there must be data, all of it below P x S, no byte given twice, and none in a
// page above the last data record's end (programming stops at that record's page).
ImageCheck CheckUpdateImage(std::string_view text, HexSource source, const FlashGeometry& g);

// The same rules for the carried bootloader text, read as its reader does (up to the first line
// that is not a record), with the data inside the boot section 0xF800..0xFFFF.
ImageCheck CheckBootloaderImage(std::string_view text);

}  // namespace ox::firmware
