#include "app/core/prefdoc.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/core/fields.h"
#include "protocol/records.h"
#include "ui/core/numtext.h"

namespace ox::app {

using protocol::UnitDocument;

PrefData PrefOfDocument(const UnitDocument& doc) {
  PrefData d;
  d.options = OptionsFromByte(doc.options);
  for (int i = 0; i < kLimitCount; ++i) d.limits[std::size_t(i)] = LimitField(doc.limits, i);
  for (int i = 0; i < kConstCount; ++i) d.constants[std::size_t(i)] = ConstField(doc.constants, i);
  d.adc = doc.table.adc;
  d.temp = doc.table.temp;
  return d;
}

void ApplyPref(const PrefData& d, PrefKind kind, UnitDocument& doc) {
  if (kind == PrefKind::Pref) {
    // The bits the boxes do not show stay as the unit reported them.
    doc.options = std::uint8_t((doc.options & ~protocol::option::kUsedMask) | OptionByte(d.options));
    for (int i = 0; i < kLimitCount; ++i) LimitField(doc.limits, i) = d.limits[std::size_t(i)];
    doc.has_settings = true;
  }
  for (int i = 0; i < kConstCount; ++i) ConstField(doc.constants, i) = d.constants[std::size_t(i)];
  doc.table.adc = d.adc;
  doc.table.temp = d.temp;
  doc.has_constants = true;
  doc.has_table = true;
}

SaveStatus SavePref(const UnitDocument& doc, const std::string& path, std::string* reason) {
  std::string missing;
  if (!doc.has_settings) missing = std::string("'' in ") + kLimitCaptions[0] + " is not a valid number";
  else if (!doc.has_constants) missing = "'' in " + ConstLabel(0) + " is not a valid number";
  else if (!doc.has_table) missing = "'' in column ADC of row 1 of the table is not a valid integer";
  if (!missing.empty()) {
    if (reason) *reason = missing;
    return SaveStatus::kIncomplete;
  }
  return WriteFileReplacing(path, EncodePref(PrefOfDocument(doc)), reason) ? SaveStatus::kSaved
                                                                            : SaveStatus::kNotWritten;
}

bool LoadPref(const std::string& path, PrefKind kind, UnitDocument& doc, std::string* error) {
  PrefData d;
  if (!ReadPrefFile(path, kind, &d, error)) return false;
  ApplyPref(d, kind, doc);
  return true;
}

int UnsendableLimit(const UnitDocument& doc) {
  if (!doc.has_settings) return kLimitRecordOrder[0];
  for (int i : kLimitRecordOrder)
    if (std::isnan(LimitField(doc.limits, i))) return i;
  return -1;
}

std::string NotAFloatText(std::string_view text, int limit) {
  return "'" + std::string(text) + "' is not a valid floating point value (" + kLimitCaptions[std::size_t(limit)] +
         ").";
}

namespace {

using protocol::Outcome;
using protocol::UnitSession;

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The report of a field that differs; empty when `held` is `written`, bit for bit.
std::string Differs(const std::string& field, float held, float written, char sep) {
  if (SameBits(held, written)) return {};
  return "Verification failed: the unit holds " + FormatSingle(held, sep) + " for " + field + ", " +
         FormatSingle(written, sep) + " was written.";
}

ox::Result<> NotSent(const UnitSession& session, const std::string& what) {
  if (session.LastWriteUnsendable())
    return ox::Fail("The " + what +
                        " were not sent: the unit drops this record as it stands, and none of its numbers is "
                        "finite, so none can move by one unit in the last place to mend it.",
                    kWriteUnsendable);
  return ox::Fail("The " + what + " could not be sent to the unit.", kWriteNotSent);
}

// A read-back: the first difference (empty when none), or a read-back that did not come.
struct Check {
  std::string diff;
  bool missing = false;
};
Check Missing(const std::string& what) {
  return {"Verification failed: the unit did not send back " + what + ".", true};
}

// Writes with `write`, then compares with `compare`; a difference is written once more with
// `again` and compared again. A read-back that does not come ends it at once: a unit that has
// gone silent is not waited for again and again.
template <class Write, class Compare, class Again>
ox::Result<> Verified(UnitSession& session, Write write, Compare compare, Again again, bool verify) {
  if (auto r = write(); !r) return r;
  if (!verify) return {};
  // The read-back lands apart from the document the pages show.
  auto read_back = [&] {
    session.KeepRecordsApart(true);
    Check c = compare();
    session.KeepRecordsApart(false);
    return c;
  };
  Check c = read_back();
  if (c.diff.empty()) return {};
  if (c.missing) return ox::Fail(c.diff, kWriteUnverified);
  if (auto r = again(); !r) return r;
  c = read_back();
  if (c.diff.empty()) return {};
  return ox::Fail(c.diff, kWriteUnverified);
}

Check CompareSettings(UnitSession& session, const protocol::TLimitsData& sent, std::uint8_t options, char sep) {
  std::uint8_t held_options = 0;
  if (session.ReadOptionByte(held_options) != Outcome::kReplied) return Missing("its option byte");
  for (int bit = 0; bit < kOptionCount; ++bit) {
    const int held = (held_options >> bit) & 1, written = (options >> bit) & 1;
    if (held != written)
      return {"Verification failed: the unit holds " + std::to_string(held) + " for " +
              kOptionCaptions[std::size_t(bit)] + ", " + std::to_string(written) + " was written."};
  }
  protocol::TLimitsData held;
  if (session.ReadLimits(held) != Outcome::kReplied) return Missing("its limits");
  for (int i = 0; i < kLimitCount; ++i)
    if (auto d = Differs(kLimitCaptions[std::size_t(i)], LimitField(held, i), LimitField(sent, i), sep); !d.empty())
      return {d};
  return {};
}

Check CompareConstants(UnitSession& session, const protocol::TEEConstThread& sent, char sep) {
  std::array<std::uint8_t, protocol::TEEConstThread::kSize> record{};
  if (session.ReadConstants(record) != Outcome::kReplied) return Missing("its calibration constants");
  const protocol::TEEConstThread held = protocol::DecodeConst(record.data());
  for (int i = 0; i < kConstCount; ++i)
    if (auto d = Differs(ConstLabel(i), ConstField(held, i), ConstField(sent, i), sep); !d.empty()) return {d};
  return {};
}

using Page = std::array<std::uint8_t, protocol::kPageSize>;

// The first row of a page that differs, as the table shows it; empty when none.
std::string ComparePage(int page, const Page& held, const Page& sent, char sep) {
  if (held == sent) return {};
  if (page < 2) {
    for (int j = 0; j < 50; ++j) {
      const unsigned h = protocol::GetU16(held.data() + 2 * j), w = protocol::GetU16(sent.data() + 2 * j);
      if (h != w)
        return "Verification failed: the unit holds " + std::to_string(h) + " for column ADC of row " +
               std::to_string(50 * page + j + 1) + " of the table, " + std::to_string(w) + " was written.";
    }
  }
  for (int j = 0; j < 25; ++j) {
    const std::string field =
        "column Temperature of row " + std::to_string(25 * (page - 2) + j + 1) + " of the table";
    if (auto d = Differs(field, protocol::GetF32(held.data() + 4 * j), protocol::GetF32(sent.data() + 4 * j), sep);
        !d.empty())
      return d;
  }
  return "Verification failed: page " + std::to_string(page) + " of the table differs from what was written.";
}

bool Open(const SendHooks& hooks) { return !hooks.ensure_open || hooks.ensure_open(); }
void Busy(const SendHooks& hooks, bool busy) {
  if (hooks.table_busy) hooks.table_busy(busy);
}
// Shows a failure the user must hear of (the link's own failures stay as they were: unshown).
bool Reported(const SendHooks& hooks, const ox::Result<>& r) {
  if (!r && r.code() != kWriteNotSent && hooks.report) hooks.report(r);
  return r.ok();
}

}  // namespace

ox::Result<> WriteSettingsVerified(UnitSession& session, UnitDocument& doc, bool verify, char sep) {
  const std::uint8_t options = std::uint8_t(doc.options & protocol::option::kUsedMask);
  protocol::TLimitsData sent;
  return Verified(
      session,
      [&]() -> ox::Result<> {
        if (!session.WriteSettings(doc)) return NotSent(session, "limits");
        sent = doc.limits;
        return {};
      },
      [&] {
        // The unit takes the option byte after the limits only once the gap has passed.
        session.Pause(session.profile().settings_gap_ms);
        return CompareSettings(session, sent, options, sep);
      },
      [&]() -> ox::Result<> {
        if (!session.WriteSettings(sent, options)) return NotSent(session, "limits");
        return {};
      },
      verify);
}

ox::Result<> WriteConstantsVerified(UnitSession& session, UnitDocument& doc, bool verify, char sep) {
  protocol::TEEConstThread sent;
  return Verified(
      session,
      [&]() -> ox::Result<> {
        // What goes is ConstantsToSend of the document, with the moved number the document keeps.
        if (!session.WriteConstants(doc)) return NotSent(session, "calibration constants");
        sent = protocol::ConstantsToSend(doc.constants);
        return {};
      },
      [&] { return CompareConstants(session, sent, sep); },
      [&]() -> ox::Result<> {
        if (!session.WriteConstants(sent)) return NotSent(session, "calibration constants");
        return {};
      },
      verify);
}

ox::Result<> WriteTableVerified(UnitSession& session, UnitDocument& doc, bool verify, char sep) {
  std::array<Page, protocol::kTablePages> sent{};
  std::array<bool, protocol::kTablePages> pending{};  // pages still to compare
  return Verified(
      session,
      [&]() -> ox::Result<> {
        const bool whole = session.WriteTable(doc.table, [&](int page, const std::uint8_t* bytes) {
          std::memcpy(sent[std::size_t(page)].data(), bytes, protocol::kPageSize);
        });
        if (!whole) return NotSent(session, "table pages");
        pending.fill(true);
        return {};
      },
      [&] {
        Check first;
        Page held{};
        for (int page = 0; page < protocol::kTablePages; ++page) {
          if (!pending[std::size_t(page)]) continue;
          const Outcome o = session.ReadPage(page, held);
          session.Pause(session.profile().page_read_pause_ms);
          if (o != Outcome::kReplied) return Missing("page " + std::to_string(page) + " of its table");
          const std::string d = ComparePage(page, held, sent[std::size_t(page)], sep);
          pending[std::size_t(page)] = !d.empty();
          if (first.diff.empty()) first.diff = d;
        }
        return first;
      },
      [&]() -> ox::Result<> {
        // Only the pages that differed go again.
        for (int page = 0; page < protocol::kTablePages; ++page)
          if (pending[std::size_t(page)] && !session.WritePage(page, sent[std::size_t(page)].data()))
            return NotSent(session, "table pages");
        return {};
      },
      verify);
}

bool SendSettings(UnitSession& session, UnitDocument& doc, const SendHooks& hooks) {
  if (!Open(hooks)) return false;
  if (const int bad = UnsendableLimit(doc); bad >= 0) {
    if (hooks.settings_refused) hooks.settings_refused(bad);
    return false;
  }
  return Reported(hooks, WriteSettingsVerified(session, doc, hooks.verify, hooks.separator));
}

bool SendCalibration(UnitSession& session, UnitDocument& doc, const SendHooks& hooks) {
  if (!Open(hooks) || !doc.has_constants) return false;
  if (!Reported(hooks, WriteConstantsVerified(session, doc, hooks.verify, hooks.separator))) return false;
  if (!Open(hooks) || !doc.has_table) return false;
  Busy(hooks, true);
  const ox::Result<> table = WriteTableVerified(session, doc, hooks.verify, hooks.separator);
  // A table written whole leaves the busy state, verified or not; one stopped part-way does not.
  if (table || table.code() == kWriteUnverified) Busy(hooks, false);
  return Reported(hooks, table);
}

void SendRestored(UnitSession& session, UnitDocument& doc, PrefKind kind, const SendHooks& hooks) {
  if (kind == PrefKind::Pref) SendSettings(session, doc, hooks);
  SendCalibration(session, doc, hooks);
}

}  // namespace ox::app
