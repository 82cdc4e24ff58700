// The "USB Programator": an FTDI-bridged AVR ISP programmer with an ATmega64 on its cable. It
// takes the one-letter commands of the production program (programming mode, signature, fuses,
// chip erase, page buffer and word-addressed page writes) and works on the chip's flash, which
// may be shared with the unit that runs from it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "sim/device.h"

namespace ox::sim {

// The target microcontroller as the programmer sees it. Flash programming can only clear bits,
// as on the real part: a page written without a chip erase keeps the old zeros.
struct AvrChip {
  static constexpr std::size_t kFlashBytes = 65536;
  static constexpr std::size_t kPageBytes = 256;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, 0xFF);  // erased
  std::array<std::uint8_t, 4> fuses{0xFF, 0xFF, 0xFF, 0xFF};  // as last written ("F"); blank: 0xFF
  std::array<std::uint8_t, 3> signature{0x1E, 0x96, 0x02};    // ATmega64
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

  // `chip` is shared with whoever else runs from its flash; a new blank chip when null.
  Programmer(std::string serial, std::string description, ProgrammerConfig config,
             std::shared_ptr<AvrChip> chip = nullptr);

  std::uint32_t Baud() const override { return kBaud; }
  void Receive(double t_ms, const std::uint8_t* data, std::size_t n) override;
  void Advance(double now, Wire& wire) override;
  double NextDue() const override;
  void PowerOn(double now) override;

  const AvrChip& Chip() const { return *chip_; }
  std::shared_ptr<AvrChip> SharedChip() const { return chip_; }

 private:
  struct Reply {
    double ready;
    std::vector<std::uint8_t> bytes;
  };
  // Bytes a command letter still needs after the letter itself (0: complete), given what came.
  std::size_t Missing() const;
  void Execute(double t);
  void Answer(double ready, std::uint8_t letter, std::vector<std::uint8_t> bytes);

  ProgrammerConfig config_;
  std::shared_ptr<AvrChip> chip_;
  std::vector<std::uint8_t> command_;  // the command being received, letter first
  std::array<std::uint8_t, AvrChip::kPageBytes> page_{};
  int program_mode_tries_ = 0;
  std::deque<Reply> outbox_;
  double line_free_ = 0;
};

}  // namespace ox::sim
