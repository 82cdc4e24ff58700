// The unit's program flash: the 64 KiB of its ATmega64 with the fuse and lock bytes and the
// chip's reset line. One object per chip, shared by every device wired to it (scenario key
// `flash = NAME`): the unit's firmware reads it to decide what it runs, a programmer's target
// writes it. All access happens under the bus lock, so it needs none of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ox::sim {

inline constexpr std::uint32_t kFlashBytes = 0x10000;
inline constexpr std::uint32_t kBootSectionStart = 0xF800;  // the top 2 KiB: the bootloader
inline constexpr std::uint32_t kFlashPageBytes = 256;
inline constexpr int kApplicationPages = int(kBootSectionStart / kFlashPageBytes);  // 248

// Fuse and lock bytes (1 = unprogrammed), as the chip leaves the factory.
struct Fuses {
  std::uint8_t low = 0xE1;
  std::uint8_t high = 0x99;
  std::uint8_t extended = 0xFD;
  std::uint8_t lock = 0xFF;
};

// What the chip runs after a reset.
enum class FlashRuns {
  Nothing,      // blank flash: the controller runs through erased words and never speaks
  Bootloader,   // a bootloader and no application
  Application,  // an application (the bootloader, when present, hands over to it)
};

struct Flash {
  std::array<std::uint8_t, kFlashBytes> bytes;  // 0xFF where erased
  Fuses fuses;
  // The reset line. A programmer holds it while in programming mode (the firmware stops and
  // the UART is silent); every release counts once, and the firmware then starts afresh from
  // what the flash holds at that moment.
  bool held_in_reset = false;
  std::uint32_t resets = 0;

  Flash() { bytes.fill(0xFF); }

  // Any byte of the boot section (0xF800..0xFFFF) programmed.
  bool BootloaderPresent() const;
  // The application's reset vector (the word at 0x0000) programmed.
  bool ApplicationPresent() const;
  FlashRuns AtReset() const;
  // The chip erase of a programmer: every flash byte and the lock byte back to 0xFF; fuses kept.
  void EraseChip();
  void HoldReset() { held_in_reset = true; }
  void ReleaseReset() {
    held_in_reset = false;
    ++resets;
  }
  // The version text an application carries ("Ver." and up to four more printable bytes, at
  // most 8 in all), the first in the application area; empty when it has none.
  std::string ApplicationVersion() const;
};

// What a scenario puts into a unit's flash before the bus starts (unit key `firmware`).
enum class FirmwareFill {
  Keep,        // leave the flash as it is (a shared flash starts blank)
  Blank,       // all erased
  Bootloader,  // the simulator's bootloader only
  Shipped,     // the bootloader and an application: a unit as it leaves the maker
};

// Fills `flash` as a scenario asks; `version` is the text the shipped application carries.
void FillFlash(Flash& flash, FirmwareFill fill, const std::string& version);

// The simulator's own bootloader image (Intel HEX, firmware/images/sim-bootloader.hex): it
// stands in for the maker's and is not code for a real controller.
std::string_view SimBootloaderHex();

// Intel HEX into the flash: data records (00) by their 16-bit address, end-of-file (01) ends the
// text, address records (02..05) passed over, checksums checked. False with the reason, and the
// flash untouched, on a bad record.
bool LoadHex(Flash& flash, std::string_view text, std::string* error = nullptr);

}  // namespace ox::sim
