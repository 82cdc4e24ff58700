/*
 * Writes the three parts of a unit document (options and limits, constants, temperature table) and
 * verifies each one by reading it back. Each Write*Verified function first refuses a part that was
 * never read nor loaded. It then runs Verified with three lambdas: a first write from the document
 * that records what went, a comparison against a fresh read-back, and a second write of only what
 * was recorded. SendSettings, SendCalibration and SendRestored chain these writes and report the
 * parts they changed.
 */
#include "ops/writes.h"

#include <array>
#include <cmath>
#include <cstring>

#include "app/core/fields.h"
#include "app/core/prefdoc.h"
#include "ops/failure.h"
#include "ui/core/numtext.h"

namespace ox::ops {

using protocol::UnitDocument;
using app::ConstField;
using app::ConstLabel;
using app::FormatSingle;
using app::LimitField;
using app::kConstCount;
using app::kLimitCaptions;
using app::kLimitCount;
using app::kOptionCaptions;
using app::kOptionCount;

namespace {

using protocol::Outcome;
using protocol::UnitSession;

// The raw bits are compared rather than using ==, so -0 and +0 differ, and a NaN matches a NaN
// with the same bits.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The report of a field that differs; empty when `held` is `written`, bit for bit.
std::string Differs(const std::string& field, float held, float written, char sep) {
  if (SameBits(held, written)) return {};
  return "Verification failed: the unit holds " + FormatSingle(held, sep) + " for " + field + ", " +
         FormatSingle(written, sep) + " was written.";
}

Failure NotSent(const UnitSession& session, const std::string& what) {
  // The session's flag for the last write chooses between the two kinds: kWriteUnsendable when the
  // unit would drop the record, kWriteNotSent otherwise.
  if (session.LastWriteUnsendable())
    return Fail("The " + what +
                        " were not sent: the unit drops this record as it stands, and none of its numbers is "
                        "finite, so none can move by one unit in the last place to mend it.",
                    kWriteUnsendable);
  return Fail("The " + what + " could not be sent to the unit.", kWriteNotSent);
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
Result<> Verified(Write write, Compare compare, Again again, bool verify) {
  // A first write that fails returns its own failure unchanged, before any read-back.
  if (auto r = write(); !r) return r;
  if (!verify) return {};
  // The read-back goes to the comparison only: the document changes by the write's result.
  Check c = compare();
  if (c.diff.empty()) return {};
  // A read-back that never came is not written again.
  if (c.missing) return Fail(c.diff, kWriteUnverified);
  // There is at most one second write; after it, a difference or a missing read-back fails with
  // the latest sentence under kWriteUnverified.
  if (auto r = again(); !r) return r;
  c = compare();
  if (c.diff.empty()) return {};
  return Fail(c.diff, kWriteUnverified);
}

Check CompareSettings(UnitSession& session, const protocol::TLimitsData& sent, std::uint8_t options, char sep) {
  std::uint8_t held_options = 0;
  if (session.ReadOptionByte(held_options) != Outcome::kReplied) return Missing("its option byte");
  for (int bit = 0; bit < kOptionCount; ++bit) {
    // Only bits below kOptionCount are compared. Example: written 0b101 but held 0b100 reports bit
    // 0 as held 0 and written 1.
    const int held = (held_options >> bit) & 1, written = (options >> bit) & 1;
    if (held != written)
      return {"Verification failed: the unit holds " + std::to_string(held) + " for " +
              kOptionCaptions[std::size_t(bit)] + ", " + std::to_string(written) + " was written."};
  }
  protocol::TLimitsData held;
  // The limits are read only once the option byte came and matched.
  if (session.ReadLimits(held) != Outcome::kReplied) return Missing("its limits");
  for (int i = 0; i < kLimitCount; ++i)
    if (auto d = Differs(kLimitCaptions[std::size_t(i)], LimitField(held, i), LimitField(sent, i), sep); !d.empty())
      return {d};
  return {};
}

Check CompareConstants(UnitSession& session, const protocol::TEEConstThread& sent, char sep) {
  // The raw record is decoded before comparison; the first field that differs is reported.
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
  // Pages 0 and 1 hold 50 two-byte ADC values each, and a row is 50 * page + j + 1. Example: page
  // 1, j 0 gives row 51.
  if (page < 2) {
    for (int j = 0; j < 50; ++j) {
      const unsigned h = protocol::GetU16(held.data() + 2 * j), w = protocol::GetU16(sent.data() + 2 * j);
      if (h != w)
        return "Verification failed: the unit holds " + std::to_string(h) + " for column ADC of row " +
               std::to_string(50 * page + j + 1) + " of the table, " + std::to_string(w) + " was written.";
    }
  }
  // Temperature pages hold 25 four-byte floats each, compared bit for bit; page 3, j 4 gives row
  // 25 * 1 + 5 = 30.
  for (int j = 0; j < 25; ++j) {
    const std::string field =
        "column Temperature of row " + std::to_string(25 * (page - 2) + j + 1) + " of the table";
    if (auto d = Differs(field, protocol::GetF32(held.data() + 4 * j), protocol::GetF32(sent.data() + 4 * j), sep);
        !d.empty())
      return d;
  }
  // This is reached when the page bytes differ but no row read above differs.
  return "Verification failed: page " + std::to_string(page) + " of the table differs from what was written.";
}

}  // namespace

std::string MissingPart(const UnitDocument& doc, protocol::Parts part) {
  using Origin = UnitDocument::Origin;
  // Only an origin of kNone refuses; a part read from the unit or loaded from a file passes, and
  // any other part value gives an empty string.
  if (part == protocol::kSettingsPart && doc.settings_origin == Origin::kNone)
    return "The options and limits were not sent: the unit's options and limits were never read, nor loaded "
           "from a file, so the unit would get values nobody read. Read them first (GetData).";
  if (part == protocol::kConstantsPart && doc.constants_origin == Origin::kNone)
    return "The calibration constants were not sent: the unit's constants were never read, nor loaded from a "
           "file, so the unit would get values nobody read. Read them first (GetData).";
  if (part == protocol::kTablePart && doc.table_origin == Origin::kNone)
    return "The temperature table was not sent: the unit's table was never read whole, nor loaded from a file, "
           "so the unit would get values nobody read. Read it first (GetData).";
  return {};
}

Result<SettingsHeld> WriteSettingsVerified(UnitSession& session, UnitDocument& doc, const WriteOptions& o) {
  if (auto m = MissingPart(doc, protocol::kSettingsPart); !m.empty()) return Fail(m, kWriteRefused);
  // Only the used bits are sent and compared, so stray bits in doc.options cannot cause a
  // mismatch.
  const std::uint8_t options = std::uint8_t(doc.options & protocol::option::kUsedMask);
  protocol::TLimitsData sent;
  const Result<> r = Verified(
      [&]() -> Result<> {
        // The document keeps the limits as sent (a number may have moved).
        if (!session.WriteSettings(doc)) return NotSent(session, "limits");
        // Recorded after the write, so the comparison and any second write use the values as the
        // session left them.
        sent = doc.limits;
        return {};
      },
      [&] {
        // The unit takes the option byte after the limits only once the gap has passed.
        session.Pause(session.profile().settings_gap_ms);
        return CompareSettings(session, sent, options, o.separator);
      },
      [&]() -> Result<> {
        // The second write sends the recorded limits and masked options, not the document again.
        if (!session.WriteSettings(sent, options)) return NotSent(session, "limits");
        return {};
      },
      o.verify);
  if (!r) return Fail(r.reason(), r.code());
  // The options and limits returned are the ones sent, which the read-back matched unless verify
  // was off.
  return SettingsHeld{options, sent};
}

Result<protocol::TEEConstThread> WriteConstantsVerified(UnitSession& session, UnitDocument& doc,
                                                        const WriteOptions& o) {
  if (auto m = MissingPart(doc, protocol::kConstantsPart); !m.empty()) return Fail(m, kWriteRefused);
  protocol::TEEConstThread sent;
  const Result<> r = Verified(
      [&]() -> Result<> {
        // What goes is ConstantsToSend of the document; the session keeps a moved number in it.
        if (!session.WriteConstants(doc)) return NotSent(session, "calibration constants");
        sent = protocol::ConstantsToSend(doc.constants);
        return {};
      },
      [&] { return CompareConstants(session, sent, o.separator); },
      [&]() -> Result<> {
        if (!session.WriteConstants(sent)) return NotSent(session, "calibration constants");
        return {};
      },
      o.verify);
  if (!r) return Fail(r.reason(), r.code());
  return sent;
}

Result<protocol::TableData> WriteTableVerified(UnitSession& session, UnitDocument& doc, const WriteOptions& o,
                                               const PageProgress& progress) {
  if (auto m = MissingPart(doc, protocol::kTablePart); !m.empty()) return Fail(m, kWriteRefused);
  std::array<Page, protocol::kTablePages> sent{};
  // All pages stay false until a whole write, so a partial write never reaches the comparison.
  std::array<bool, protocol::kTablePages> pending{};  // pages still to compare
  int went = 0;
  const Result<> r = Verified(
      [&]() -> Result<> {
        const bool whole = session.WriteTable(doc.table, [&](int page, const std::uint8_t* bytes) {
          std::memcpy(sent[std::size_t(page)].data(), bytes, protocol::kPageSize);
          // went counts the pages handed over. Example: a last callback for page 2 gives went = 3,
          // reported as "pages 1 to 3 of 6".
          went = page + 1;
          if (progress) progress(page);
        });
        if (whole) {
          pending.fill(true);
          return {};
        }
        const Failure f = NotSent(session, "table pages");
        // With no page gone, the unit still holds its old table and NotSent's own code is kept.
        if (went == 0) return Failure{f.reason + " The unit still holds its old table.", f.code};
        // Not the link's own failure alone: the user must hear what the unit now holds.
        return Failure{f.reason + " The unit now holds pages 1 to " + std::to_string(went) +
                           " of 6 of the new table; the rest are its old ones.",
                       kWriteStopped};
      },
      [&] {
        Check first;
        Page held{};
        for (int page = 0; page < protocol::kTablePages; ++page) {
          if (!pending[std::size_t(page)]) continue;
          const Outcome out = session.ReadPage(page, held);
          // The pause follows every read, whether or not it came.
          session.Pause(session.profile().page_read_pause_ms);
          if (out != Outcome::kReplied) return Missing("page " + std::to_string(page) + " of its table");
          const std::string d = ComparePage(page, held, sent[std::size_t(page)], o.separator);
          // Matching pages are cleared, so the second comparison rereads and rewrites only the
          // pages that differed. The sentence kept is the one from the lowest differing page.
          pending[std::size_t(page)] = !d.empty();
          if (first.diff.empty()) first.diff = d;
        }
        return first;
      },
      [&]() -> Result<> {
        // Only the pages that differed go again.
        for (int page = 0; page < protocol::kTablePages; ++page)
          if (pending[std::size_t(page)] && !session.WritePage(page, sent[std::size_t(page)].data()))
            return NotSent(session, "table pages");
        return {};
      },
      o.verify);
  if (!r) return Fail(r.reason(), r.code());
  // The document's table is returned, which the read-back matched unless verify was off.
  return doc.table;
}

// A success is never to be told; a failure is told unless its code is kWriteNotSent.
bool Tell(const Result<>& r) { return !r.ok() && r.code() != kWriteNotSent; }

Result<protocol::Parts> SendSettings(UnitSession& session, UnitDocument& doc, const WriteOptions& o) {
  // A limit the unit cannot take refuses the send only when the settings have an origin; with
  // kNone, the refusal comes from MissingPart inside WriteSettingsVerified. The value shown is
  // empty when the document holds no settings.
  if (const int bad = app::UnsendableLimit(doc); bad >= 0 && doc.settings_origin != UnitDocument::Origin::kNone) {
    const std::string shown = doc.has_settings ? FormatSingle(LimitField(doc.limits, bad), o.separator) : "";
    return Fail(app::NotAFloatText(shown, bad), kWriteRefused);
  }
  const auto r = WriteSettingsVerified(session, doc, o);
  if (!r) return Fail(r.reason(), r.code());
  return protocol::kSettingsPart;
}

Result<protocol::Parts> SendCalibration(UnitSession& session, UnitDocument& doc, const WriteOptions& o,
                                        const PageProgress& progress) {
  // Constants go before the table; a failed constants write stops before any table page is sent.
  if (auto c = WriteConstantsVerified(session, doc, o); !c) return Fail(c.reason(), c.code());
  if (auto t = WriteTableVerified(session, doc, o, progress); !t) return Fail(t.reason(), t.code());
  return protocol::kConstantsPart | protocol::kTablePart;
}

Result<protocol::Parts> SendRestored(UnitSession& session, UnitDocument& doc, app::PrefKind kind,
                                     const WriteOptions& o, const PageProgress& progress) {
  // Kinds other than Pref send no settings and count as an empty success.
  Result<protocol::Parts> settings = protocol::Parts(0);
  if (kind == app::PrefKind::Pref) settings = SendSettings(session, doc, o);
  // Calibration runs even after the settings failed.
  Result<protocol::Parts> calibration = SendCalibration(session, doc, o, progress);
  if (settings && calibration) return *settings | *calibration;
  // When exactly one failed, that one is picked. When both failed, the code is calibration's and
  // the settings' sentence is added as a note.
  const Result<protocol::Parts>& first = settings ? calibration : settings;
  Result<protocol::Parts> out = Fail(first.reason(), first.code());
  if (!settings && !calibration) {
    // Both are told, in the order they ran.
    out = Fail(calibration.reason(), calibration.code());
    out.Note(settings.reason());
  }
  return out;
}

}  // namespace ox::ops
