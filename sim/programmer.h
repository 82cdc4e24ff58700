// The "USB Programator": an FTDI-bridged AVR ISP programmer with an ATmega64 on its cable. It
// takes the one-letter commands of the production program (programming mode, signature, fuses
// in the order low, high, extended, lock, chip erase, page buffer and word-addressed page
// writes) and works on the chip's flash, which may be shared with the unit that runs from it:
// programming mode holds the unit in reset, "R" lets it start from what the flash then holds.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/flash.h"

namespace ox::sim {

// The target microcontroller as the programmer sees it: its flash (shared with the unit that
// runs from it, sim/flash.h) and what the programmer did to it. Flash programming can only clear
// bits, as on the real part: a page written without a chip erase keeps the old zeros.
struct AvrChip {
  Flash flash;
  bool programming = false;  // in programming mode (reset held) between "p" and "R"
  int erases = 0;
  int page_writes = 0;
};

// Everything a scenario can say about the programmer and its chip (sim/README.md).
struct ProgrammerConfig {
  std::array<std::uint8_t, 3> signature{0x1E, 0x96, 0x02};
  int program_mode_failures = 0;     // the first N "p" requests fail
  std::uint8_t erase_reply = 'e';    // what "e" answers
  std::set<std::uint8_t> mute;       // command letters that get no reply (still carried out)
};

class Programmer final : public Device {
 public:
  static constexpr std::uint32_t kBaud = 750000;  // 3 MHz / divisor 4
  // How long the chip takes: entering programming mode, a chip erase, a page write, the fuses.
  static constexpr double kEnterMs = 2, kEraseMs = 9, kPageWriteMs = 5, kFuseMs = 18;

  // `flash` is shared with whoever else runs from it; a blank flash of its own when null.
  Programmer(std::string serial, std::string description, ProgrammerConfig config,
             std::shared_ptr<Flash> flash = nullptr);

  std::uint32_t Baud() const override { return kBaud; }
  void Receive(double t_ms, const std::uint8_t* data, std::size_t n) override;
  void Advance(double now, Wire& wire) override;
  double NextDue() const override;
  void PowerOn(double now) override;

  Flash* FlashMemory() override { return flash_.get(); }
  AvrChip Chip() const;

 private:
  struct Reply {
    double ready;
    std::vector<std::uint8_t> bytes;
  };
  // Bytes a command letter still needs after the letter itself (0: complete), given what came.
  std::size_t Missing() const;
  void Execute(double t);
  void Answer(double ready, std::uint8_t letter, std::vector<std::uint8_t> bytes);
  // Programming mode holds the chip's reset line; leaving it lets the chip start.
  void SetProgramming(bool on);

  ProgrammerConfig config_;
  std::shared_ptr<Flash> flash_;
  bool programming_ = false;
  int erases_ = 0, page_writes_ = 0;
  std::vector<std::uint8_t> command_;  // the command being received, letter first
  std::array<std::uint8_t, kFlashPageBytes> page_{};
  int program_mode_tries_ = 0;
  std::deque<Reply> outbox_;
  double line_free_ = 0;
};

}  // namespace ox::sim
