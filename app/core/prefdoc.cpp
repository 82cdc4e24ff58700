#include "app/core/prefdoc.h"

#include <cmath>

#include "app/core/fields.h"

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
bool Open(const SendHooks& hooks) { return !hooks.ensure_open || hooks.ensure_open(); }
void Busy(const SendHooks& hooks, bool busy) {
  if (hooks.table_busy) hooks.table_busy(busy);
}
}  // namespace

bool SendSettings(protocol::UnitSession& session, const UnitDocument& doc, const SendHooks& hooks) {
  if (!Open(hooks)) return false;
  if (const int bad = UnsendableLimit(doc); bad >= 0) {
    if (hooks.settings_refused) hooks.settings_refused(bad);
    return false;
  }
  return session.WriteSettings(doc);
}

bool SendCalibration(protocol::UnitSession& session, const UnitDocument& doc, const SendHooks& hooks) {
  if (!Open(hooks) || !doc.has_constants) return false;
  if (!session.WriteConstants(protocol::ConstantsToSend(doc.constants))) return false;
  if (!Open(hooks) || !doc.has_table) return false;
  Busy(hooks, true);
  if (!session.WriteTable(doc.table)) return false;
  Busy(hooks, false);
  return true;
}

void SendRestored(protocol::UnitSession& session, const UnitDocument& doc, PrefKind kind, const SendHooks& hooks) {
  if (kind == PrefKind::Pref) SendSettings(session, doc, hooks);
  SendCalibration(session, doc, hooks);
}

}  // namespace ox::app
