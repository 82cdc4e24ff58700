/*
 * Simulates the bootloader as a byte-fed state machine. Take gets one host byte at a time: a
 * command letter selects a state, the following parameter bytes complete the command, and replies
 * are appended to the caller's vector. Fills go into a one-page buffer, page writes copy it into
 * the shared Flash, and the fault counters drop probes or garble fills as configured.
 */
#include "sim/bootloader.h"

#include <algorithm>

namespace ox::sim {

void Bootloader::Reset() {
  state_ = State::Command;
  buffer_.fill(0xFF);
  fill_left_ = 0;
}

bool Bootloader::Take(std::uint8_t b, std::vector<std::uint8_t>* reply) {
  switch (state_) {
    case State::Command:
      switch (b) {
        case '1':
          // Each lost probe is silently dropped, without a reply, until the counter reaches zero.
          if (lost_probes_ > 0) {
            --lost_probes_;
            break;
          }
          reply->insert(reply->end(), {'B', 'o', 'o', 't'});
          break;
        case 'N':
          reply->push_back(kPageCountReply);
          break;
        case 'B':
          reply->push_back(kPageSizeReply);
          break;
        case 'E':
          state_ = State::EraseWhat;
          break;
        case 'F':
          state_ = State::FillWords;
          break;
        case 'W':
          state_ = State::WritePage;
          break;
        case 'R':
          reply->insert(reply->end(), {'e', 'n', 'd'});
          Reset();
          return true;
        default:
          break;  // anything else is not a command: no answer
      }
      return false;
    case State::EraseWhat:
      state_ = State::Command;
      if (b != 'A') return false;
      // Every application page; the boot section is never erased from here.
      std::fill(flash_.bytes.begin(), flash_.bytes.begin() + kBootSectionStart, 0xFF);
      reply->insert(reply->end(), std::size_t(kApplicationPages), '!');
      ++erases_;
      return false;
    case State::FillWords:
      // The count is given in words, so 128 words means 256 data bytes.
      fill_left_ = 2 * b;
      state_ = State::FillOffset;
      return false;
    case State::FillOffset:
      fill_at_ = b;
      fill_sum_ = 0;
      // Only the first data byte of this fill is flipped, and `bad_fills_` counts down once per
      // fill. The sum reply is taken over the flipped byte, so the host can see it.
      garble_next_ = bad_fills_ > 0;
      if (bad_fills_ > 0) --bad_fills_;
      state_ = fill_left_ > 0 ? State::FillData : State::Command;
      // A fill of zero words takes no data and answers with a zero sum straight away.
      if (fill_left_ == 0) reply->push_back(0);
      return false;
    case State::FillData: {
      std::uint8_t d = b;
      if (garble_next_) {
        d ^= 0x01;
        garble_next_ = false;
      }
      buffer_[fill_at_++] = d;  // the address wraps inside the page, as the chip's does
      fill_sum_ = std::uint8_t(fill_sum_ + d);
      if (--fill_left_ == 0) {
        reply->push_back(fill_sum_);
        state_ = State::Command;
      }
      return false;
    }
    case State::WritePage:
      state_ = State::Command;
      // A page number past the application pages writes nothing but is still answered, and the
      // buffer is still cleared.
      if (b < kApplicationPages) {
        std::copy(buffer_.begin(), buffer_.end(), flash_.bytes.begin() + std::size_t(b) * kFlashPageBytes);
        ++page_writes_;
      }
      buffer_.fill(0xFF);  // the chip clears its page buffer after a write
      reply->push_back('W');
      reply->push_back(b);
      return false;
  }
  return false;
}

}  // namespace ox::sim
