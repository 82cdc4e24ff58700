// The unit's bootloader as its host sees it: one-letter commands on the UART, the page buffer,
// erase and page writes into the flash below the boot section, and its replies.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/flash.h"

namespace ox::sim {

class Bootloader {
 public:
  static constexpr std::uint8_t kPageCountReply = std::uint8_t(kApplicationPages - 1);  // 0xF7
  static constexpr std::uint8_t kPageSizeReply = std::uint8_t(kFlashPageBytes - 1);     // 0xFF

  // Faults of a noisy line: `bad_fills`: the first page fills lose a bit of their first data
  // byte (the fill's sum reply shows it); `lost_probes`: the first probes are not heard.
  Bootloader(Flash& flash, int bad_fills, int lost_probes)
      : flash_(flash), bad_fills_(bad_fills), lost_probes_(lost_probes) {
    Reset();
  }

  // The bootloader starts: no command under way, the page buffer erased.
  void Reset();
  // One byte from the host; the reply bytes it causes are appended to `reply`. True when the
  // byte made the bootloader leave for the application ("R").
  bool Take(std::uint8_t b, std::vector<std::uint8_t>* reply);

  int erases() const { return erases_; }
  int page_writes() const { return page_writes_; }

 private:
  enum class State { Command, EraseWhat, FillWords, FillOffset, FillData, WritePage };

  Flash& flash_;
  int bad_fills_;
  int lost_probes_;
  State state_ = State::Command;
  std::array<std::uint8_t, kFlashPageBytes> buffer_{};
  int fill_left_ = 0;      // data bytes still to come in this fill
  std::uint8_t fill_at_ = 0;
  std::uint8_t fill_sum_ = 0;
  bool garble_next_ = false;
  int erases_ = 0, page_writes_ = 0;
};

}  // namespace ox::sim
