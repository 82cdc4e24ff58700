// Writes to the unit, once for every front end: the options and limits, the constants and the
// table, each verified by reading it back, and the sequences the pages and a restore run over
// them. Qt-free and window-free: what the user must hear of comes back in the Result (its reason,
// its notes); a progress callback may be called on the thread that runs the write.
//
// Two rules hold for every write here:
// - a part goes to the unit only when the document holds it as read from this unit or as loaded
//   from a file the user chose (UnitDocument::*_origin); otherwise the write is refused
//   (kWriteRefused) with a sentence naming the part, and nothing is sent;
// - every frame is made sendable before it goes (a number may move by one unit in the last
//   place); the read-back is compared with what was SENT, and afterwards the document holds
//   what the unit holds, which is also what the write returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/core/preffile.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace ox::ops {

struct WriteOptions {
  bool verify = true;    // read back and compare every write (Preferences.ini [System] Verify)
  char separator = '.';  // for the numbers in a report
};

// The options and limits the unit holds after a settings write.
struct SettingsHeld {
  std::uint8_t options = 0;  // the five option bits the settings page has boxes for
  protocol::TLimitsData limits;
};

// Verified writes. Each sends its part of the document, then, with `verify`, reads it back apart
// from the document and compares it bit for bit with what was sent: the five option bits and the
// 13 limits, the 22 constants, the table's six pages. What differs is written once more and read
// again; a second difference fails with "Verification failed: the unit holds 1.5 for Channel1
// U_slope, 1.25 was written." (the first field that differs, page order; numbers as the pages
// show them with `separator`). Failure kinds: kWriteRefused, kWriteNotSent, kWriteStopped, kWriteUnsendable,
// kWriteUnverified (ops/failure.h).
Result<SettingsHeld> WriteSettingsVerified(protocol::UnitSession& session, protocol::UnitDocument& doc,
                                           const WriteOptions& options = {});
// Sends ConstantsToSend(doc.constants); returns the constants as sent (R pair included).
Result<protocol::TEEConstThread> WriteConstantsVerified(protocol::UnitSession& session, protocol::UnitDocument& doc,
                                                        const WriteOptions& options = {});
// `progress` is told each page (0..5) once it went. A write that stops part-way fails with a
// sentence saying which pages the unit now holds and that the rest are its old ones.
using PageProgress = std::function<void(int page)>;
Result<protocol::TableData> WriteTableVerified(protocol::UnitSession& session, protocol::UnitDocument& doc,
                                               const WriteOptions& options = {}, const PageProgress& progress = {});

// The sentence of a refused write when the document does not hold `part` as read or loaded;
// empty when it does.
std::string MissingPart(const protocol::UnitDocument& doc, protocol::Parts part);

// The settings page's write: refused (kWriteRefused, nothing sent) when a limit holds no number
// ("'NAN' is not a valid floating point value (CH1_MAX_U)."), then WriteSettingsVerified.
Result<protocol::Parts> SendSettings(protocol::UnitSession& session, protocol::UnitDocument& doc,
                                     const WriteOptions& options = {});
// The calibration page's write: the constants, then the table. No table after constants that did
// not go, were refused or did not verify; a table refused after constants that went says so.
Result<protocol::Parts> SendCalibration(protocol::UnitSession& session, protocol::UnitDocument& doc,
                                        const WriteOptions& options = {}, const PageProgress& progress = {});
// A restore's writes in the pages' order: the settings (a .pref only), then the calibration,
// which goes also when the settings failed. The first failure is the reason; the other's
// sentence comes as a note before it.
Result<protocol::Parts> SendRestored(protocol::UnitSession& session, protocol::UnitDocument& doc, app::PrefKind kind,
                                     const WriteOptions& options = {}, const PageProgress& progress = {});

// Whether a failed write is one the user must be told of: a link that did not take a frame is
// the link's own failure, shown where the link is opened.
bool Tell(const Result<>& r);

}  // namespace ox::ops
