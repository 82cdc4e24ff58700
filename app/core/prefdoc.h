// Preference files on the unit document, and the writes that follow a restore: "Save Data" and
// the upload save the document, a restore reads a file into it and sends it the way the settings
// and calibration pages do. The windows call these; the fault matrix runs them as they are.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/core/preffile.h"
#include "platform/result.h"
#include "protocol/document.h"
#include "protocol/session.h"

namespace ox::app {

// The document as a preference file holds it, and back: a .pref sets every part, a .bbc only
// the constants and the table.
PrefData PrefOfDocument(const protocol::UnitDocument& doc);
void ApplyPref(const PrefData& d, PrefKind kind, protocol::UnitDocument& doc);

enum class SaveStatus { kSaved, kIncomplete, kNotWritten };
// kIncomplete: a part of the document holds no values (nothing read, restored or typed); the
// reason names its first field as the page shows it, empty ("'' in CH1_MAX_U is not a valid
// number"). kNotWritten: the file could not be written; the reason says why. Either way any
// previous file of that name stays as it was.
SaveStatus SavePref(const protocol::UnitDocument& doc, const std::string& path, std::string* reason);
// Reads and checks the whole file; the document changes only when it is valid.
bool LoadPref(const std::string& path, PrefKind kind, protocol::UnitDocument& doc, std::string* error);

// The limit (page index) a settings write cannot send: the first in record order that holds no
// number (NaN), or the first of all when the document holds no settings; -1 when all can go.
int UnsendableLimit(const protocol::UnitDocument& doc);
// The settings page's refusal of a limit's text: "'abc' is not a valid floating point value
// (CH2_MIN_I)."
std::string NotAFloatText(std::string_view text, int limit);

// Verified writes. Each sends its part of the document (which keeps the values actually sent,
// see UnitSession), then, with `verify`, reads the part back into a scratch record and compares
// it bit for bit with what was sent: the five option bits and the 13 limits, the 22 constants,
// the table's six pages (100 codes, 100 temperatures). What differs is written once more and read
// again; a second difference fails with "Verification failed: the unit holds 1.5 for Channel1
// U_slope, 1.25 was written." (the first field that differs, page order; numbers as the pages
// show them with `sep`). The document is never changed by a read-back.
// The failure's code says what kind it is:
inline constexpr int kWriteNotSent = 1;     // the link did not take a frame (reason says which)
inline constexpr int kWriteUnsendable = 2;  // the unit would drop the frame; nothing was sent
inline constexpr int kWriteUnverified = 3;  // the read-back differs twice, or did not come
ox::Result<> WriteSettingsVerified(protocol::UnitSession& session, protocol::UnitDocument& doc, bool verify,
                                   char sep);
ox::Result<> WriteConstantsVerified(protocol::UnitSession& session, protocol::UnitDocument& doc, bool verify,
                                    char sep);
ox::Result<> WriteTableVerified(protocol::UnitSession& session, protocol::UnitDocument& doc, bool verify,
                                char sep);

// What the writes ask of the window around them.
struct SendHooks {
  std::function<bool()> ensure_open;            // opens the link when it is closed; true when open
  std::function<void(bool busy)> table_busy;    // on before the table; off when it went whole
  std::function<void(int limit)> settings_refused;  // a limit the settings write cannot send
  // A write the unit cannot take or whose read-back differs (not a link that failed to send,
  // which stays unreported as before); the window shows the reason in a box.
  std::function<void(const ox::Result<>& failure)> report;
  bool verify = true;    // read back and compare every write (Preferences.ini [System] Verify)
  char separator = '.';  // for the numbers in a report
};
// The settings page's write: the limits and the option byte; refused (nothing sent) when a limit
// cannot be sent. False when nothing or not everything was sent, or the read-back differs.
bool SendSettings(protocol::UnitSession& session, protocol::UnitDocument& doc, const SendHooks& hooks);
// The calibration page's write: the constants (ConstantsToSend), then the table, busy meanwhile.
// Nothing without constants; no table without one, nor after constants that did not verify. A
// table stopped part-way leaves the busy state on: the unit then holds a partly written table.
// False when it stopped or did not verify.
bool SendCalibration(protocol::UnitSession& session, protocol::UnitDocument& doc, const SendHooks& hooks);
// A restore's writes in the pages' order: the settings (a .pref only), then the calibration.
void SendRestored(protocol::UnitSession& session, protocol::UnitDocument& doc, PrefKind kind,
                  const SendHooks& hooks);

}  // namespace ox::app
