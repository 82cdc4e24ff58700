/*
 * Reads and writes single keys (options, limits, calibration constants) and the six-page table
 * over a UnitSession, and verifies each write by reading it back. The key writes first read the
 * unit's current record, patch only the target field, send the whole record and read it back. The
 * read-back is compared bit for bit with the session's own copy of what it sent, not with the
 * caller's request. Failures come back as one sentence naming the field and both numbers. ReadKey,
 * WriteKey and WriteTable are the entry points; the rest are helpers.
 */
#include "library/verified.h"

#include <array>
#include <cfloat>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/records.h"

namespace ox::library {

namespace {

using protocol::KeyInfo;
using protocol::KeyPart;
using protocol::Outcome;
using protocol::UnitSession;
using Limits = std::array<std::uint8_t, protocol::TLimitsData::kSize>;
using Constants = std::array<std::uint8_t, protocol::TEEConstThread::kSize>;
using Page = std::array<std::uint8_t, protocol::kPageSize>;

// Enough digits that a Single reads back as itself.
std::string Number(double v) {
  // Nine significant digits let any Single print and parse back to the same value: 0.1f prints as
  // 0.100000001.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The name of the Single at `offset` of a part's record, for a report.
std::string FieldName(KeyPart part, std::size_t offset) {
  // Constants that have no key still get a name; any other unnamed offset gives, for example, "the
  // number at byte 12".
  for (const KeyInfo& k : protocol::Keys())
    if (k.part == part && k.offset == offset) return k.name;
  if (part == KeyPart::kConstant && offset == offsetof(protocol::TEEConstThread, R_slope)) return "R_slope";
  if (part == KeyPart::kConstant && offset == offsetof(protocol::TEEConstThread, R_int)) return "R_int";
  return "the number at byte " + std::to_string(offset);
}

// The first Single of `held` that differs from `sent`, bit for bit, as a sentence; empty when none.
template <std::size_t N>
std::string FirstDifference(KeyPart part, const std::array<std::uint8_t, N>& held, const std::array<std::uint8_t, N>& sent) {
  // Comparison is bitwise, so +0 against -0 counts as a difference even though both print as 0.
  // Only whole 4-byte words are compared.
  for (std::size_t at = 0; at + 4 <= N; at += 4) {
    if (std::memcmp(held.data() + at, sent.data() + at, 4) == 0) continue;
    return "the unit holds " + Number(protocol::GetF32(held.data() + at)) + " for " + FieldName(part, at) + ", " +
           Number(protocol::GetF32(sent.data() + at)) + " was written";
  }
  return {};
}

Failure NotSent(const UnitSession& session, const std::string& what) {
  // Separates a record that the unit drops as it stands from a send that simply failed.
  if (session.LastWriteUnsendable())
    return Fail(what + " was not sent: the unit drops this record as it stands, and none of its numbers is finite, so "
                       "none can move by one unit in the last place to mend it.");
  return Fail(what + " could not be sent to the unit.");
}

// Whether the part can carry `value` for this key; the refusal names the key.
Result<float> Carried(const KeyInfo& key, double value) {
  // An option takes exactly 0 or 1, so 0.5 is refused. Elsewhere NaN is refused, infinities pass
  // as float infinities, and a finite value such as 1e39 is refused because it exceeds FLT_MAX.
  // Values in range are rounded to the nearest float.
  if (key.part == KeyPart::kOption) {
    if (value != 0 && value != 1) return Fail(std::string(key.name) + " is an option: it takes 0 or 1, not " + Number(value) + ".");
    return float(value);
  }
  if (std::isnan(value)) return Fail(std::string(key.name) + " takes a number, not NaN.");
  if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
    return Fail(std::string(key.name) + " cannot hold " + Number(value) + ": the unit keeps it as a Single, whose range ends at " +
                Number(FLT_MAX) + ".");
  return float(value);
}

Result<double> WriteSettingsKey(UnitSession& s, const KeyInfo& key, float value, double* held) {
  const std::string name = key.name;
  std::uint8_t options = 0;
  protocol::TLimitsData limits;
  // Options and limits go out together in one WriteSettings, so both are read first and both are
  // written back.
  if (s.ReadOptionByte(options) != Outcome::kReplied || s.ReadLimits(limits) != Outcome::kReplied)
    return Fail(name + " was not written: the unit did not send its options and limits.");
  // Bits outside the used mask are cleared, so they are sent as zero.
  options &= protocol::option::kUsedMask;
  if (key.part == KeyPart::kOption) {
    options = value != 0 ? std::uint8_t(options | key.mask) : std::uint8_t(options & ~key.mask);
  } else {
    // The limit is patched by byte offset in the encoded record and then decoded again, so any
    // limit key works through the same path.
    Limits bytes;
    protocol::EncodeLimits(limits, bytes.data());
    protocol::PutF32(bytes.data() + key.offset, value);
    limits = protocol::DecodeLimits(bytes.data());
  }
  protocol::TLimitsData sent;
  if (!s.WriteSettings(limits, options, &sent)) return NotSent(s, "The limits record carrying " + name);
  // The unit takes the option byte a moment after the limits; read back only then.
  s.Pause(s.profile().settings_gap_ms);
  std::uint8_t held_options = 0;
  protocol::TLimitsData held_limits;
  if (s.ReadOptionByte(held_options) != Outcome::kReplied || s.ReadLimits(held_limits) != Outcome::kReplied)
    return Fail(name + " was written, but the unit did not send back its options and limits to verify it.");
  Limits held_bytes, sent_bytes;
  protocol::EncodeLimits(held_limits, held_bytes.data());
  protocol::EncodeLimits(sent, sent_bytes.data());
  const double now = key.part == KeyPart::kOption ? double((held_options & key.mask) != 0)
                                                  : double(protocol::GetF32(held_bytes.data() + key.offset));
  // held is filled before the comparisons, so the caller learns the unit's value even when
  // verification fails.
  if (held) *held = now;
  // Every option key's bit is checked, not only the one written, so a change to another option is
  // reported too.
  for (const KeyInfo& k : protocol::Keys()) {
    if (k.part != KeyPart::kOption) continue;
    const bool h = held_options & k.mask, w = options & k.mask;
    if (h != w)
      return Fail("Verification of " + name + " failed: the unit holds " + std::to_string(int(h)) + " for " + k.name + ", " +
                  std::to_string(int(w)) + " was written.");
  }
  if (auto d = FirstDifference(KeyPart::kLimit, held_bytes, sent_bytes); !d.empty())
    return Fail("Verification of " + name + " failed: " + d + ".");
  return now;
}

Result<double> WriteConstantKey(UnitSession& s, const KeyInfo& key, float value, double* held) {
  const std::string name = key.name;
  Constants bytes;
  // The current record is read first so that only the target constant changes.
  if (s.ReadConstants(bytes) != Outcome::kReplied)
    return Fail(name + " was not written: the unit did not send its calibration constants.");
  // The other constants, the sensor pair included, go back as the unit has them.
  protocol::PutF32(bytes.data() + key.offset, value);
  protocol::TEEConstThread sent;
  if (!s.WriteConstants(protocol::DecodeConst(bytes.data()), &sent)) return NotSent(s, "The constants record carrying " + name);
  Constants held_bytes, sent_bytes;
  if (s.ReadConstants(held_bytes) != Outcome::kReplied)
    return Fail(name + " was written, but the unit did not send back its calibration constants to verify it.");
  // The comparison is against the record as sent, encoded the same way as the read-back.
  protocol::EncodeConst(sent, sent_bytes.data());
  const double now = protocol::GetF32(held_bytes.data() + key.offset);
  if (held) *held = now;
  if (auto d = FirstDifference(KeyPart::kConstant, held_bytes, sent_bytes); !d.empty())
    return Fail("Verification of " + name + " failed: " + d + ".");
  return now;
}

// Where page p lies in the two columns: pages 0-1 the ADC column, pages 2-5 the temperatures.
template <class Byte>
Byte* PageIn(int page, Byte* adc, Byte* temp) {
  // Page 3, for example, starts one page into the temperature column.
  return page < 2 ? adc + page * protocol::kPageSize : temp + (page - 2) * protocol::kPageSize;
}

// The first row of a page that differs, as a sentence; empty when none.
std::string PageDifference(int page, const Page& held, const Page& sent) {
  // An ADC page is read as 50 16-bit values, with row 50*page+j+1; a temperature page is read as
  // 25 Singles, so page 3 entry 0 is row 26. The final sentence covers a difference that no row
  // check found.
  if (held == sent) return {};
  if (page < 2) {
    for (int j = 0; j < 50; ++j) {
      const unsigned h = protocol::GetU16(held.data() + 2 * j), w = protocol::GetU16(sent.data() + 2 * j);
      if (h != w)
        return "the unit holds " + std::to_string(h) + " for column ADC of row " + std::to_string(50 * page + j + 1) +
               " of the table, " + std::to_string(w) + " was written";
    }
  }
  for (int j = 0; j < 25; ++j) {
    if (std::memcmp(held.data() + 4 * j, sent.data() + 4 * j, 4) == 0) continue;
    return "the unit holds " + Number(protocol::GetF32(held.data() + 4 * j)) + " for column Temperature of row " +
           std::to_string(25 * (page - 2) + j + 1) + " of the table, " + Number(protocol::GetF32(sent.data() + 4 * j)) +
           " was written";
  }
  return "page " + std::to_string(page + 1) + " of the table differs from what was written";
}

}  // namespace

// A constant comes from the constants record and an option from the option byte as 0 or 1; any
// other part is read as a limit at its byte offset.
Result<double> ReadKey(UnitSession& s, const KeyInfo& key) {
  const std::string name = key.name;
  if (key.part == KeyPart::kConstant) {
    Constants bytes;
    if (s.ReadConstants(bytes) != Outcome::kReplied) return Fail(name + " was not read: the unit did not send its calibration constants.");
    return double(protocol::GetF32(bytes.data() + key.offset));
  }
  if (key.part == KeyPart::kOption) {
    std::uint8_t options = 0;
    if (s.ReadOptionByte(options) != Outcome::kReplied) return Fail(name + " was not read: the unit did not send its option byte.");
    return double((options & key.mask) != 0);
  }
  protocol::TLimitsData limits;
  if (s.ReadLimits(limits) != Outcome::kReplied) return Fail(name + " was not read: the unit did not send its limits.");
  Limits bytes;
  protocol::EncodeLimits(limits, bytes.data());
  return double(protocol::GetF32(bytes.data() + key.offset));
}

Result<double> WriteKey(UnitSession& s, const KeyInfo& key, double value, double* held) {
  // The value is checked before any traffic, so a refused value sends nothing to the unit.
  const Result<float> v = Carried(key, value);
  if (!v) return Fail(v.reason());
  return key.part == KeyPart::kConstant ? WriteConstantKey(s, key, *v, held) : WriteSettingsKey(s, key, *v, held);
}

// All six pages are written first, and the first failure stops the write. A failure on page index
// 2 reports that pages 1 to 2 are new. All six pages are then read back with a pause between
// reads, copied out for each column whose buffer was given, and only then compared.
Result<> WriteTable(UnitSession& s, const std::uint8_t* adc, const std::uint8_t* temp, std::uint8_t* held_adc,
                    std::uint8_t* held_temp) {
  std::array<Page, protocol::kTablePages> sent{};
  for (int page = 0; page < protocol::kTablePages; ++page) {
    // sent[page] receives the page exactly as it went out, which is what the read-back is compared
    // with.
    if (s.WritePage(page, PageIn(page, adc, temp), sent[std::size_t(page)].data())) continue;
    const Failure f = NotSent(s, "Page " + std::to_string(page + 1) + " of 6 of the table");
    // Nothing is saved to the EEPROM here: a restart brings back the table the unit saved last.
    if (page == 0) return Fail(f.reason + " The unit still holds its old table.");
    return Fail(f.reason + " The unit now holds pages 1 to " + std::to_string(page) +
                " of 6 of the new table; the rest are its old ones.");
  }
  std::array<Page, protocol::kTablePages> back{};
  for (int page = 0; page < protocol::kTablePages; ++page) {
    if (s.ReadPage(page, back[std::size_t(page)]) != Outcome::kReplied)
      return Fail("The table was written (all 6 pages went), but the unit did not send back page " +
                  std::to_string(page + 1) + " to verify it.");
    s.Pause(s.profile().page_read_pause_ms);
  }
  for (int page = 0; page < protocol::kTablePages; ++page) {
    if (held_adc && page < 2) std::memcpy(PageIn(page, held_adc, held_temp), back[std::size_t(page)].data(), protocol::kPageSize);
    if (held_temp && page >= 2) std::memcpy(PageIn(page, held_adc, held_temp), back[std::size_t(page)].data(), protocol::kPageSize);
  }
  for (int page = 0; page < protocol::kTablePages; ++page)
    if (auto d = PageDifference(page, back[std::size_t(page)], sent[std::size_t(page)]); !d.empty())
      return Fail("Verification of the table failed: " + d + ".");
  return {};
}

}  // namespace ox::library
