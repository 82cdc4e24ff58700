// The bootloader's commands and the plan of an update: the exact bytes a client sends, the
// replies the unit gives and the progress to report, so that the client only sends and reads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "firmware/core/geometry.h"
#include "firmware/core/hex.h"

namespace ox::firmware::boot {

// Sent raw on the boot link, one byte per character.
inline constexpr std::string_view kProbe = "1";           // answered with kBootReply
inline constexpr std::string_view kPageCountQuery = "N";  // one byte: P - 1
inline constexpr std::string_view kPageSizeQuery = "B";   // one byte: S - 1
inline constexpr std::string_view kEraseAll = "EA";       // one kErased byte per page
inline constexpr std::uint8_t kFill = 'F';                // then words, offset, S data bytes
inline constexpr std::uint8_t kWrite = 'W';               // then the page number
inline constexpr std::string_view kRestart = "R";         // answered with "end", not read

inline constexpr std::string_view kBootReply = "Boot";
inline constexpr std::uint8_t kErased = '!';
// A probe reads up to this many bytes (the read ends on the time-out otherwise).
inline constexpr std::size_t kProbeReadBytes = 1024;

// True when the bootloader answered: "Boot" anywhere in what arrived, case-sensitive.
bool HasBootReply(std::string_view received);

// Erase progress after the k-th of P reply bytes, in whole per cent (rounded down).
int EraseProgress(int k, int pages);

// One page of the programming: a fill of the page buffer, then a write of it to flash.
struct PageStep {
  int page = 0;
  std::vector<std::uint8_t> fill;         // 'F', S / 2, offset 0, the S image bytes: S + 3 bytes
  std::uint8_t fill_reply = 0;            // the unit's answer: 8-bit sum of the S data bytes
  std::array<std::uint8_t, 2> write{};    // 'W', page; the unit echoes these two bytes
  int progress = 0;                       // per cent to report after the page (may exceed 100)
};

// Pages 0 through the page that holds the image's last address (page 0 when no data was read),
// never more than the image holds. Report 0 before the first step and 100 after the last.
std::vector<PageStep> PlanProgramming(const UpdateImage& image, const FlashGeometry& g);

}  // namespace ox::firmware::boot
