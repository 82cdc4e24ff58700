// Host frames the unit can take. The unit's receiver restarts on 0xC0 even at a frame's check
// position, and the check byte goes out raw, so a frame whose check byte is 0xC0 never reaches
// it. Before such a frame is sent, one number of its payload moves by the smallest step that
// keeps its meaning: a Single to its neighbour one unit in the last place away. The caller keeps
// the value sent as what the unit holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/records.h"

namespace ox::protocol {

// The raw check byte EncodeFrame sends for (command, payload).
std::uint8_t CheckByte(std::uint8_t command, const std::uint8_t* payload, std::uint8_t length);

// What MakeSendable did to a payload.
struct SendChange {
  enum class Kind : std::uint8_t {
    kNone,        // the frame was fine as it was
    kSingle,      // a Single moved one unit in the last place
    kWord,        // a table page's ADC code moved by one (pages 0-1 carry no Single)
    kFlag,        // a mode or short byte took another value of the same meaning
    kImpossible,  // nothing could move (every Single infinite or NaN); the payload is unchanged
  };
  Kind kind = Kind::kNone;
  std::size_t offset = 0;  // payload offset of the number that changed
  float single_before = 0, single_after = 0;  // kSingle
  unsigned before = 0, after = 0;             // kWord, kFlag

  bool Changed() const { return kind != Kind::kNone && kind != Kind::kImpossible; }
  bool Sendable() const { return kind != Kind::kImpossible; }
};

// Makes the frame (command, payload) one the unit takes, changing at most one number of the
// payload in place; the changed bytes are never 0xC0 or 0xDB and the new check byte is neither.
// The numbers that may move follow from the command: every Single of 0x63 (24), 0x6C (13),
// 0x46 (5, never its STATUS byte), 0x56 (1) and of table pages 2-5 (25), the ADC codes of pages
// 0-1, and the mode / short byte of 0x4D / 0x53 (any non-zero value means the same; the channel
// byte only by its bit 0 when the other byte is zero). Singles go first in record order, normal
// values before zeros and subnormals, each first one step toward zero (a limit never widens).
// Other commands cannot end in 0xC0 with the payloads the senders give them.
SendChange MakeSendable(std::uint8_t command, std::uint8_t* payload, std::uint8_t length);

// The record forms, for a caller that holds the record: encodes it, makes its frame sendable and
// keeps the value sent in the record.
SendChange MakeSendable(TEEConstThread& constants);      // 0x63
SendChange MakeSendable(TLimitsData& limits);            // 0x6C
SendChange MakeSendable(TConfigData& config);            // 0x46
SendChange MakeSendablePage(TTempTable& table, int page);  // 0x54, page 0..5

}  // namespace ox::protocol
