/*
 * Copies between the unit document and PrefData field by field through the page-index accessors,
 * and wraps file reading and writing around that. SavePref refuses a document lacking any of its
 * three parts before anything is written. LoadPref decodes the whole file before ApplyPref touches
 * the document, so an invalid file leaves it unchanged. ApplyPref marks every part it sets as
 * present and as coming from a file.
 */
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
  // A .bbc holds no options or limits, so only a .pref overwrites them and the settings flags;
  // constants and the table are set for both kinds.
  if (kind == PrefKind::Pref) {
    // The bits the boxes do not show stay as the unit reported them.
    doc.options = std::uint8_t((doc.options & ~protocol::option::kUsedMask) | OptionByte(d.options));
    for (int i = 0; i < kLimitCount; ++i) LimitField(doc.limits, i) = d.limits[std::size_t(i)];
    doc.has_settings = true;
    doc.settings_origin = UnitDocument::Origin::kFile;
  }
  for (int i = 0; i < kConstCount; ++i) ConstField(doc.constants, i) = d.constants[std::size_t(i)];
  doc.table.adc = d.adc;
  doc.table.temp = d.temp;
  doc.has_constants = true;
  doc.has_table = true;
  doc.constants_origin = doc.table_origin = UnitDocument::Origin::kFile;
}

Result<> SavePref(const UnitDocument& doc, const std::string& path) {
  std::string missing;
  // The checks run settings, then constants, then table, so only the first missing part is named.
  if (!doc.has_settings) missing = std::string("'' in ") + kLimitCaptions[0] + " is not a valid number";
  else if (!doc.has_constants) missing = "'' in " + ConstLabel(0) + " is not a valid number";
  else if (!doc.has_table) missing = "'' in column ADC of row 1 of the table is not a valid integer";
  if (!missing.empty()) return Fail(missing, kPrefIncomplete);
  return WriteFileReplacing(path, EncodePref(PrefOfDocument(doc)));
}

Result<> LoadPref(const std::string& path, PrefKind kind, UnitDocument& doc) {
  const Result<PrefData> d = ReadPrefFile(path, kind);
  if (!d) return Fail(d.reason(), d.code());
  ApplyPref(*d, kind, doc);
  return {};
}

int UnsendableLimit(const UnitDocument& doc) {
  // With no settings the report is kLimitRecordOrder[0], page index 0.
  if (!doc.has_settings) return kLimitRecordOrder[0];
  // Scanned in wire order rather than page order: if page indices 2 and 5 are both NaN and the
  // rest are numbers, 2 is returned, because the record order reaches it (after 0..11's value
  // limits) before 5.
  for (int i : kLimitRecordOrder)
    if (std::isnan(LimitField(doc.limits, i))) return i;
  return -1;
}

std::string NotAFloatText(std::string_view text, int limit) {
  return "'" + std::string(text) + "' is not a valid floating point value (" + kLimitCaptions[std::size_t(limit)] +
         ").";
}

}  // namespace ox::app
