/*
 * Emulates the programmer's side of the byte stream. Receive appends each incoming byte to the
 * current command, and once Missing reports that the letter has all its operand bytes, Execute
 * carries the command out and the buffer starts again. Execute changes the shared flash only in
 * programming mode but queues an answer either way, each with the time it is ready. Advance moves
 * those answers onto the wire in order, and NextDue tells the caller when the next one can go.
 * PowerOn drops any half-received command and any pending answers.
 */
#include "sim/programmer.h"

#include <algorithm>

namespace ox::sim {

namespace {
// Added to the receive time of commands with no chip delay of their own: the signature read and
// the page-buffer load.
constexpr double kCommandMs = 0.05;  // the programmer's own turnaround
}

Programmer::Programmer(std::string serial, std::string description, ProgrammerConfig config,
                       std::shared_ptr<Flash> flash)
    : Device(std::move(serial), std::move(description)),
      config_(std::move(config)),
      flash_(flash ? std::move(flash) : std::make_shared<Flash>()) {
  // An empty page buffer is all ones, so a 'W' before any 'w' leaves the flash as it was, because
  // the write ANDs the buffer into it.
  page_.fill(0xFF);
}

AvrChip Programmer::Chip() const {
  // The flash is copied out of the shared pointer, so the returned chip does not follow later
  // writes.
  AvrChip chip;
  chip.flash = *flash_;
  chip.programming = programming_;
  chip.erases = erases_;
  chip.page_writes = page_writes_;
  return chip;
}

void Programmer::SetProgramming(bool on) {
  // A repeated 'p' or 'R' in the same state neither holds nor releases the reset a second time.
  if (on == programming_) return;
  programming_ = on;
  if (on) {
    flash_->HoldReset();
  } else {
    flash_->ReleaseReset();
  }
}

void Programmer::PowerOn(double now) {
  command_.clear();
  outbox_.clear();
  line_free_ = now;
  programming_ = false;
}

std::size_t Programmer::Missing() const {
  // Receive calls this right after a push_back, so the letter is always there. For example, 'w'
  // with count 3 needs 1 + 6 = 7 bytes, and after 'w', 3, a, b it has 3 and is missing 4.
  const std::size_t have = command_.size() - 1;
  std::size_t need = 0;
  switch (command_[0]) {
    case 'F': need = 4; break;
    case 'L':
    case 'l': need = 1; break;
    case 'W': need = 2; break;
    case 'w': need = have == 0 ? 1 : 1 + 2 * std::size_t(command_[1]); break;
    // Every other letter, including 'p', 'e', 's' and 'R', is complete on its own.
    default: break;
  }
  return need > have ? need - have : 0;
}

void Programmer::Receive(double t_ms, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    command_.push_back(data[i]);
    // A command completed partway through a chunk runs with that chunk's t_ms, and the bytes after
    // it begin the next command.
    if (Missing() == 0) {
      Execute(t_ms);
      command_.clear();
    }
  }
}

void Programmer::Answer(double ready, std::uint8_t letter, std::vector<std::uint8_t> bytes) {
  // A muted letter has already been carried out by Execute; only its reply is dropped.
  if (config_.mute.count(letter)) return;
  outbox_.push_back({ready, std::move(bytes)});
}

void Programmer::Execute(double t) {
  Flash& flash = *flash_;
  const std::uint8_t letter = command_[0];
  switch (letter) {
    case 'R':
      SetProgramming(false);
      break;
    case 'p': {
      // Every 'p' counts as a try. With program_mode_failures = 2 the first two answer 'E' and the
      // third answers 'S'. A failed 'p' also leaves programming mode if it was on.
      const bool ok = program_mode_tries_++ >= config_.program_mode_failures;
      SetProgramming(ok);
      Answer(t + kEnterMs, letter, {'p', 0x00, std::uint8_t(ok ? 'S' : 'E'), '\r'});
      break;
    }
    case 's': {
      const auto& sig = config_.signature;
      // Outside programming mode the chip does not listen: the line reads high.
      Answer(t + kCommandMs, letter,
             programming_ ? std::vector<std::uint8_t>{sig[0], sig[1], sig[2]} : std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF});
      break;
    }
    case 'F':
      // The fuse bytes are stored only in programming mode, but the 'F' reply comes either way.
      if (programming_) flash.fuses = {command_[1], command_[2], command_[3], command_[4]};
      Answer(t + kFuseMs, letter, {'F'});
      break;
    case 'e':
      if (programming_) {
        flash.EraseChip();
        ++erases_;
      }
      Answer(t + kEraseMs, letter, {config_.erase_reply});
      break;
    case 'w': {
      // The count is in words and is capped at the buffer size. Bytes are copied from the buffer's
      // start, and any past the count keep their earlier value.
      const std::size_t bytes = std::min<std::size_t>(2 * std::size_t(command_[1]), page_.size());
      std::copy_n(command_.begin() + 2, bytes, page_.begin());
      Answer(t + kCommandMs, letter, {'w'});
      break;
    }
    case 'W': {
      // This is a big-endian word address, doubled to a byte address. It wraps at the flash size
      // and is rounded down to the start of its page.
      const std::size_t word = std::size_t(command_[1]) << 8 | command_[2];
      const std::size_t at = (2 * word) % kFlashBytes & ~std::size_t(kFlashPageBytes - 1);
      if (programming_) {
        // AND rather than assign: bits can only be cleared, so a rewrite without an 'e' keeps the
        // earlier zeros.
        for (std::size_t i = 0; i < page_.size(); ++i) flash.bytes[at + i] &= page_[i];
        ++page_writes_;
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
  // A reply goes out only once its ready time and the line-free time have both passed. Send's
  // result becomes the next line-free time, so replies queue behind each other.
  while (!outbox_.empty() && std::max(outbox_.front().ready, line_free_) <= now) {
    Reply r = std::move(outbox_.front());
    outbox_.pop_front();
    line_free_ = wire.Send(std::max(r.ready, line_free_), r.bytes.data(), r.bytes.size());
  }
}

double Programmer::NextDue() const {
  // kNever when nothing is queued; otherwise the same time Advance waits for.
  return outbox_.empty() ? kNever : std::max(outbox_.front().ready, line_free_);
}

}  // namespace ox::sim
