// The handle API's reads and verified writes of one key (an option, a limit or a constant) and of
// the temperature table, over a unit session. A write sends the whole part the key lives in (the
// option byte with the limits, or the constants record), reads it back and compares it bit for
// bit with what was sent, after the 0xC0 mending (protocol/sendsafe.h) moved at most one number;
// the table goes page by page and is read back whole. Every failure is one sentence naming the
// key (or the table pages the unit now holds). No retry: the caller decides.
#pragma once

#include <cstdint>

#include "platform/result.h"
#include "protocol/keys.h"
#include "protocol/session.h"

namespace ox::library {

// The key's value as the unit holds it (an option as 0 or 1).
Result<double> ReadKey(protocol::UnitSession& session, const protocol::KeyInfo& key);

// Reads the key's part, changes that one value, sends the part, reads it back and compares.
// Refused before anything is sent: an option other than 0 or 1, a NaN limit or constant, a
// finite number beyond a Single's range. `held` (may be null) gets the key's value as read back
// whenever the read-back came, also when it differs; the result is that value.
Result<double> WriteKey(protocol::UnitSession& session, const protocol::KeyInfo& key, double value, double* held);

// Writes the six table pages (200-byte ADC column, 400-byte temperature column, as
// ox_put_table takes them), then reads all six back and compares. `held_adc` / `held_temp`
// (may be null) get what the unit holds once all six came back, also when they differ. A write
// that stops part-way says which pages the unit now holds.
Result<> WriteTable(protocol::UnitSession& session, const std::uint8_t* adc, const std::uint8_t* temp,
                    std::uint8_t* held_adc, std::uint8_t* held_temp);

}  // namespace ox::library
