// Intel HEX text into flash images: the update image the bootloader programs and the bootloader
// image the USB programmer writes. Two readers with the unit's own rules; no I/O, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/core/geometry.h"

namespace ox::firmware {

// How a HEX text reaches a reader, which decides where its lines end.
enum class HexSource {
  Download,  // split at each CR LF; a last piece without CR LF is not read (LF alone ends nothing)
  File,      // read line by line: LF or CR LF ends a line; a last line without one is read
  Carried,   // the bootloader text the program carries: split at each CR LF, last piece read
};

// The lines of `text` as a reader of `source` sees them, line ends removed. The views point
// into `text`.
std::vector<std::string_view> SplitHexText(std::string_view text, HexSource source);

// One line as both readers take it.
enum class HexLineKind {
  NotRecord,  // empty, or not beginning with ':'
  Record,     // the four fields (and a data record's bytes) read
  Bad,        // a field that is not two hexadecimal digits, or a line that ends inside one
};

struct HexLine {
  HexLineKind kind = HexLineKind::NotRecord;
  std::uint8_t count = 0;    // N
  std::uint16_t address = 0; // high x 256 + low
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;  // N bytes for type 00; empty for the other types
};

// Reads the fields a reader uses: the count, address and type, and a data record's bytes. The
// checksum and anything after the data are not looked at. `error` (may be null) names a Bad line.
HexLine ParseHexLine(std::string_view line, std::string* error = nullptr);

// The image an update programs: P x S bytes preset to 0xFF, and the address of the last byte of
// the most recently read data record (0 before any). The reader keeps data inside the image; a
// record that reaches beyond it still moves last_address (the image check refuses such files).
struct UpdateImage {
  std::vector<std::uint8_t> bytes;
  std::int32_t last_address = 0;

  static UpdateImage Blank(const FlashGeometry& g);
};

// Reads one line into the image. A line that is not a record is passed over (true). A Bad line
// changes nothing and gives false with the reason in `error`.
bool ReadHexLine(std::string_view line, UpdateImage& image, std::string* error = nullptr);

// Sizes and presets the image for `g`, then reads every line of `text`. On the first Bad line the
// reading ends with false and `image` is left as it was.
bool PrepareImage(std::string_view text, HexSource source, const FlashGeometry& g,
                  UpdateImage& image, std::string* error = nullptr);

// The bootloader image: the whole 64 KiB indexed by record address. Zero when made and never
// cleared between readings, so bytes no record covers keep what they held.
struct BootloaderImage {
  std::array<std::uint8_t, kFlashSize> bytes{};
  std::int32_t last_address = kBootloaderStart;
};

// Reads the carried bootloader text (split as HexSource::Carried) into `image`: last_address is
// preset to 0xF800, then lines are read until the first line that is not a record. A Bad line
// gives false and leaves `image` as it was.
bool LoadBootloaderImage(std::string_view text, BootloaderImage& image,
                         std::string* error = nullptr);

}  // namespace ox::firmware
