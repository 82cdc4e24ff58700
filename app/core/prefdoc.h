// Preference files on the unit document, and the writes that follow a restore: "Save Data" and
// the upload save the document, a restore reads a file into it and sends it the way the settings
// and calibration pages do. The windows call these; the fault matrix runs them as they are.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/core/preffile.h"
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

// What the writes ask of the window around them.
struct SendHooks {
  std::function<bool()> ensure_open;            // opens the link when it is closed; true when open
  std::function<void(bool busy)> table_busy;    // on before the table; off when it went whole
  std::function<void(int limit)> settings_refused;  // a limit the settings write cannot send
};
// The settings page's write: the limits and the option byte; refused (nothing sent) when a limit
// cannot be sent. False when nothing or not everything was sent.
bool SendSettings(protocol::UnitSession& session, const protocol::UnitDocument& doc, const SendHooks& hooks);
// The calibration page's write: the constants (ConstantsToSend), then the table, busy meanwhile.
// Nothing without constants; no table without one. A table stopped part-way leaves the busy
// state on: the unit then holds a partly written table. False when it stopped.
bool SendCalibration(protocol::UnitSession& session, const protocol::UnitDocument& doc, const SendHooks& hooks);
// A restore's writes in the pages' order: the settings (a .pref only), then the calibration.
void SendRestored(protocol::UnitSession& session, const protocol::UnitDocument& doc, PrefKind kind,
                  const SendHooks& hooks);

}  // namespace ox::app
