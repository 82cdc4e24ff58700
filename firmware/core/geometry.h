// The unit's program flash as its bootloader describes it: page count and page size from the
// bootloader's two replies, the application area below the bootloader. No Qt here.
#pragma once

#include <cstdint>

namespace ox::firmware {

inline constexpr std::uint32_t kFlashSize = 0x10000;       // 64 KiB of program flash
inline constexpr std::uint32_t kBootloaderStart = 0xF800;  // the top 2 KiB hold the bootloader

struct FlashGeometry {
  int pages = 0;      // P: the reply to "N" plus 1 (248 on the unit)
  int page_size = 0;  // S: the reply to "B" plus 1, in bytes (256 on the unit)

  // The geometry from the two raw reply bytes.
  static FlashGeometry FromReplies(std::uint8_t n_reply, std::uint8_t b_reply);
  // P x S: the bytes an update may write, from address 0.
  std::uint32_t ApplicationBytes() const;
  // True when both are known and the application area stays below the bootloader.
  bool Valid() const;
};

}  // namespace ox::firmware
