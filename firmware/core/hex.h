// Intel HEX text into flash images: the update image the bootloader programs and the bootloader
// image the USB programmer writes. One parser both checks a text and reads it, so an image is
// read exactly as it was checked: a text is refused whole before anything is erased (the unit's
// bootloader trusts what it is sent: no checksums, 16-bit addresses). No I/O, no Qt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "firmware/core/geometry.h"

namespace ox::firmware {

// How a HEX text reaches a reader, which decides where its lines end and what an empty line means.
enum class HexSource {
  Download,  // split at each CR LF; a last piece without CR LF is not read (LF alone ends nothing)
  File,      // read line by line: LF or CR LF ends a line; a last line without one is read
  Carried,   // the bootloader text the program carries: split at each CR LF, last piece read; an
             // empty line ends the text
};

// The lines of `text` as a reader of `source` sees them, line ends removed. The views point
// into `text`.
std::vector<std::string_view> SplitHexText(std::string_view text, HexSource source);

// Where an image's data may lie, [begin, end), and the pages it is programmed in.
struct HexArea {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t page_size = 0;

  static HexArea Update(const FlashGeometry& g);  // 0 .. P x S, pages of S
  static HexArea Bootloader();                    // 0xF800 .. 0xFFFF, the programmer's 256-byte pages
};

// One data record: its 16-bit address and its bytes.
struct HexData {
  std::uint16_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// The kinds of failure of a HEX text, in a Result's code: numbers of their own, apart from
// bridge status codes, other layers' kinds and exit codes.
inline constexpr int kHexNoGeometry = 301;  // the flash geometry is not known
inline constexpr int kHexRefused = 302;     // the text is refused; the reason names the first fault

// The one Intel HEX parser. Each line, after a UTF-8 byte-order mark (first line only) and the
// white space around it are taken off, is a record or empty; anything else is refused. Empty
// lines are passed over (a Carried text ends at the first). Every record must be complete with
// a right checksum, nothing after it, and a type 00 to 05; extended address records (02, 04)
// must hold 0, since data is placed by the 16-bit address alone. There must be data, all of it
// inside `area`, no byte given twice, and none in a page above the last data record's end
// (programming stops at that record's page). A file or a download must end with the end-of-file
// record (type 01; what follows it is not read); the carried text ends at its first empty line.
// The data records in the text's order, or one sentence ("Line N: ...") naming the first fault.
Result<std::vector<HexData>> ParseHex(std::string_view text, HexSource source, const HexArea& area);

// The image an update programs: P x S bytes preset to 0xFF, and the address of the last byte of
// the most recently read data record (0 before any).
struct UpdateImage {
  std::vector<std::uint8_t> bytes;
  std::int32_t last_address = 0;

  static UpdateImage Blank(const FlashGeometry& g);
};

// Parses `text` for `g` and reads it into a fresh image. A refused text fails with its reason
// and leaves `image` as it was.
Result<> PrepareImage(std::string_view text, HexSource source, const FlashGeometry& g, UpdateImage& image);

// The bootloader image: the whole 64 KiB indexed by record address. Zero when made and never
// cleared between readings, so bytes no record covers keep what they held.
struct BootloaderImage {
  std::array<std::uint8_t, kFlashSize> bytes{};
  std::int32_t last_address = kBootloaderStart;
};

// Parses the carried bootloader text (HexSource::Carried, HexArea::Bootloader()) and reads it
// into `image` with last_address preset to 0xF800. A refused text fails with its reason and
// leaves `image` as it was.
Result<> LoadBootloaderImage(std::string_view text, BootloaderImage& image);

}  // namespace ox::firmware
