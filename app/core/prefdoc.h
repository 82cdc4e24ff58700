// Preference files on the unit document: "Save Data" and the upload save the document, a restore
// reads a file into it (the writes that follow are the unit operations', ops/writes.h).
#pragma once

#include <string>
#include <string_view>

#include "app/core/preffile.h"
#include "platform/result.h"
#include "protocol/document.h"

namespace ox::app {

// The document as a preference file holds it, and back: a .pref sets every part, a .bbc only
// the constants and the table.
PrefData PrefOfDocument(const protocol::UnitDocument& doc);
void ApplyPref(const PrefData& d, PrefKind kind, protocol::UnitDocument& doc);

// Fails with kPrefIncomplete when a part of the document holds no values (nothing read, restored
// or typed): the reason names its first field as the page shows it, empty ("'' in CH1_MAX_U is
// not a valid number"); with kPrefNotWritten when the file could not be written, the reason
// saying why. Either way any previous file of that name stays as it was.
Result<> SavePref(const protocol::UnitDocument& doc, const std::string& path);
// Reads and checks the whole file (kPrefUnreadable, kPrefInvalid); the document changes only
// when it is valid.
Result<> LoadPref(const std::string& path, PrefKind kind, protocol::UnitDocument& doc);

// The limit (page index) a settings write cannot send: the first in record order that holds no
// number (NaN), or the first of all when the document holds no settings; -1 when all can go.
int UnsendableLimit(const protocol::UnitDocument& doc);
// The settings page's refusal of a limit's text: "'abc' is not a valid floating point value
// (CH2_MIN_I)."
std::string NotAFloatText(std::string_view text, int limit);

}  // namespace ox::app
