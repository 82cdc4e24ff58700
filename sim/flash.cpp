/*
 * Models the chip's flash. An application counts as present when its reset vector word is
 * programmed, and a bootloader when any boot-section byte is; at reset the application wins.
 * FillFlash builds a scenario's start image from an erased array, the simulator's bootloader HEX
 * and an optional shipped application. LoadHex parses into a copy and commits it only if every
 * record up to end-of-file passes.
 */
#include "sim/flash.h"

#include <algorithm>
#include <cctype>

#include "protocol/hexdigit.h"

namespace ox::sim {
namespace {

// The shipped application: a reset vector and the version text, enough for the firmware model
// to know that an application is there and which one.
void PutShippedApplication(Flash& flash, const std::string& version) {
  const std::uint8_t vector[] = {0x0C, 0x94, 0x46, 0x00};  // jmp 0x008C
  std::copy(std::begin(vector), std::end(vector), flash.bytes.begin());
  // The text is cut to 8 bytes, the most that ApplicationVersion reads back.
  const std::string text = version.substr(0, 8);
  std::copy(text.begin(), text.end(), flash.bytes.begin() + 0x8C);
}

}  // namespace

bool Flash::BootloaderPresent() const {
  return std::any_of(bytes.begin() + kBootSectionStart, bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
}

bool Flash::ApplicationPresent() const { return bytes[0] != 0xFF || bytes[1] != 0xFF; }

FlashRuns Flash::AtReset() const {
  if (ApplicationPresent()) return FlashRuns::Application;
  return BootloaderPresent() ? FlashRuns::Bootloader : FlashRuns::Nothing;
}

void Flash::EraseChip() {
  bytes.fill(0xFF);
  fuses.lock = 0xFF;
}

std::string Flash::ApplicationVersion() const {
  static constexpr std::string_view kMark = "Ver.";
  const auto end = bytes.begin() + kBootSectionStart;
  // Only the application area is searched, so a mark inside the boot section is never reported.
  const auto at = std::search(bytes.begin(), end, kMark.begin(), kMark.end());
  if (at == end) return {};
  std::string text;
  // Copying stops at the first unprintable byte or at 8 characters; the mark itself counts towards
  // the 8.
  for (auto it = at; it != end && text.size() < 8 && std::isprint(*it); ++it) text += char(*it);
  return text;
}

void FillFlash(Flash& flash, FirmwareFill fill, const std::string& version) {
  if (fill == FirmwareFill::Keep) return;
  flash.bytes.fill(0xFF);
  if (fill == FirmwareFill::Blank) return;
  LoadHex(flash, SimBootloaderHex());
  if (fill == FirmwareFill::Shipped) PutShippedApplication(flash, version);
}

bool LoadHex(Flash& flash, std::string_view text, std::string* error) {
  // Records go into a copy, so a failure partway through leaves the caller's flash unchanged.
  Flash result = flash;
  int line_no = 0;
  auto fail = [&](const char* why) {
    if (error) *error = "HEX line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    // A record is ':' plus at least five hex pairs (count, two address bytes, type, checksum):
    // that is at least 11 characters, and always an odd length.
    if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return fail("not a record");
    std::uint8_t rec[300];
    const std::size_t n = (line.size() - 1) / 2;
    if (n > sizeof rec) return fail("record too long");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int hi = HexDigit(line[1 + 2 * i]), lo = HexDigit(line[2 + 2 * i]);
      if (hi < 0 || lo < 0) return fail("not a hexadecimal digit");
      rec[i] = std::uint8_t(hi * 16 + lo);
      sum = std::uint8_t(sum + rec[i]);
    }
    // n counts every decoded byte, so the data count in rec[0] plus the four header bytes and the
    // checksum must equal n.
    if (n != std::size_t(rec[0]) + 5) return fail("length does not match the byte count");
    // All the bytes of a record, checksum included, must sum to zero modulo 256.
    if (sum != 0) return fail("wrong checksum");
    const std::uint32_t address = std::uint32_t(rec[1]) << 8 | rec[2];
    // End-of-file stops parsing, and any text after it is ignored.
    if (rec[3] == 0x01) break;
    if (rec[3] > 0x05) return fail("unknown record type");
    if (rec[3] != 0x00) continue;
    if (address + rec[0] > kFlashBytes) return fail("data beyond the flash");
    std::copy_n(rec + 4, rec[0], result.bytes.begin() + address);
  }
  flash = result;
  return true;
}

}  // namespace ox::sim
