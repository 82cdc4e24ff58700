#include "sim/programmer.h"

#include <algorithm>

namespace ox::sim {

namespace {
constexpr double kCommandMs = 0.05;  // the programmer's own turnaround
}

Programmer::Programmer(std::string serial, std::string description, ProgrammerConfig config,
                       std::shared_ptr<AvrChip> chip)
    : Device(std::move(serial), std::move(description)),
      config_(std::move(config)),
      chip_(chip ? std::move(chip) : std::make_shared<AvrChip>()) {
  chip_->signature = config_.signature;
  page_.fill(0xFF);
}

void Programmer::PowerOn(double now) {
  command_.clear();
  outbox_.clear();
  line_free_ = now;
  chip_->programming = false;
}

std::size_t Programmer::Missing() const {
  const std::size_t have = command_.size() - 1;
  std::size_t need = 0;
  switch (command_[0]) {
    case 'F': need = 4; break;
    case 'L':
    case 'l': need = 1; break;
    case 'W': need = 2; break;
    case 'w': need = have == 0 ? 1 : 1 + 2 * std::size_t(command_[1]); break;
    default: break;
  }
  return need > have ? need - have : 0;
}

void Programmer::Receive(double t_ms, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    command_.push_back(data[i]);
    if (Missing() == 0) {
      Execute(t_ms);
      command_.clear();
    }
  }
}

void Programmer::Answer(double ready, std::uint8_t letter, std::vector<std::uint8_t> bytes) {
  if (config_.mute.count(letter)) return;
  outbox_.push_back({ready, std::move(bytes)});
}

void Programmer::Execute(double t) {
  AvrChip& chip = *chip_;
  const std::uint8_t letter = command_[0];
  switch (letter) {
    case 'R':
      chip.programming = false;
      break;
    case 'p': {
      const bool ok = program_mode_tries_++ >= config_.program_mode_failures;
      chip.programming = ok;
      Answer(t + kEnterMs, letter, {'p', 0x00, std::uint8_t(ok ? 'S' : 'E'), '\r'});
      break;
    }
    case 's':
      if (chip.programming) {
        Answer(t + kCommandMs, letter, {chip.signature[0], chip.signature[1], chip.signature[2]});
      } else {
        Answer(t + kCommandMs, letter, {0xFF, 0xFF, 0xFF});  // the chip does not listen
      }
      break;
    case 'F':
      if (chip.programming) std::copy_n(command_.begin() + 1, 4, chip.fuses.begin());
      Answer(t + kFuseMs, letter, {'F'});
      break;
    case 'e':
      if (chip.programming) {
        std::fill(chip.flash.begin(), chip.flash.end(), 0xFF);
        ++chip.erases;
      }
      Answer(t + kEraseMs, letter, {config_.erase_reply});
      break;
    case 'w': {
      const std::size_t bytes = std::min<std::size_t>(2 * std::size_t(command_[1]), page_.size());
      std::copy_n(command_.begin() + 2, bytes, page_.begin());
      Answer(t + kCommandMs, letter, {'w'});
      break;
    }
    case 'W': {
      const std::size_t word = std::size_t(command_[1]) << 8 | command_[2];
      const std::size_t at = (2 * word) % AvrChip::kFlashBytes & ~(AvrChip::kPageBytes - 1);
      if (chip.programming) {
        for (std::size_t i = 0; i < page_.size(); ++i) chip.flash[at + i] &= page_[i];
        ++chip.page_writes;
      }
      page_.fill(0xFF);  // the chip's page buffer is cleared by the write
      Answer(t + kPageWriteMs, letter, {'W'});
      break;
    }
    default:  // "L"/"l" and anything unknown: the programmer's business, no reply
      break;
  }
}

void Programmer::Advance(double now, Wire& wire) {
  while (!outbox_.empty() && std::max(outbox_.front().ready, line_free_) <= now) {
    Reply r = std::move(outbox_.front());
    outbox_.pop_front();
    line_free_ = wire.Send(std::max(r.ready, line_free_), r.bytes.data(), r.bytes.size());
  }
}

double Programmer::NextDue() const {
  return outbox_.empty() ? kNever : std::max(outbox_.front().ready, line_free_);
}

}  // namespace ox::sim
