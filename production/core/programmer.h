// Test #2 of the production window: the USB programmer ("USB Programator", its own FTDI bridge)
// puts the unit's blank ATmega64 into programming mode, checks its signature, writes the fuses,
// erases it and writes the bootloader into the boot section at 0xF800. Every step is a log line.
// No Qt.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "firmware/core/hex.h"
#include "production/core/prodlog.h"
#include "platform/context.h"

namespace ox::production {

inline constexpr const char* kProgrammerDescription = "USB Programator";
inline constexpr std::array<std::uint8_t, 4> kFuseBytes = {0xEF, 0xFF, 0xFF, 0xC4};
inline constexpr std::array<std::uint8_t, 3> kChipSignature = {0x1E, 0x96, 0x02};  // ATmega64
inline constexpr int kProgrammerTries = 5;
inline constexpr std::uint32_t kProgrammerTimeoutMs = 5000;
inline constexpr std::uint16_t kProgrammerDivisor = 4;  // 750 000 baud from 3 MHz
inline constexpr std::uint16_t kBootWordAddress = 0x7C00;  // 0xF800 in 16-bit words

// Pages of 256 bytes from 0xF800 through the page holding `last_address` (8 for 0xFF0B); none
// for an address below the boot section.
int BootloaderPages(std::int32_t last_address);

class UsbProgrammer {
 public:
  // `bootloader_text`: the bootloader HEX text the program carries, read afresh before each
  // upload. The context and the log must outlive this object.
  UsbProgrammer(const Context& ctx, const ProductionLog& log, std::string bootloader_text);

  bool TestProgrammer();
  bool InitProgrammer();
  void SendProgrammerByte(std::uint8_t b);
  void ReleaseChip() { SendProgrammerByte('R'); }
  bool SetProgramMode();
  bool WriteFuses();
  bool ClearController();
  bool WriteBootloader();
  void CloseProgrammer();

  // The programmer's handle: null until the first open, then its last value (also after close).
  d2xx::FT_HANDLE ProgHandle = nullptr;

 private:
  bool Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written);
  // Purges both directions, then writes.
  void PurgeWrite(const std::uint8_t* data, std::uint32_t n);
  std::uint32_t Read(std::uint8_t* data, std::uint32_t n, bool* failed = nullptr);
  // Fails Test #2: its line, the chip released (once the programmer is open) and closed.
  bool Fail(const char* line, bool release);

  const Context& ctx_;
  const ProductionLog& log_;
  std::string bootloader_text_;
  std::unique_ptr<firmware::BootloaderImage> image_ = std::make_unique<firmware::BootloaderImage>();
  bool open_ = false;
};

}  // namespace ox::production
