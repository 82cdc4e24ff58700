// list, info, keys, backup, restore, get, set, table get, table put.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>

#include "app/core/fields.h"
#include "app/core/prefdoc.h"
#include "cli/command.h"
#include "cli/keys.h"
#include "cli/text.h"
#include "ops/writes.h"
#include "platform/private_dir.h"
#include "protocol/keys.h"
#include "ui/core/numtext.h"

namespace ox::cli {

namespace {

using nlohmann::json;

// Num and JNum route every value through NumText and NumJson, so each command here formats a float
// in one place for text and another for JSON.
std::string Num(float v) { return NumText(v); }
json JNum(float v) { return NumJson(v); }

// A unit whose version reply never came has no firmware text: "unknown", null in JSON.
std::string FirmwareText(const std::string& firmware) { return firmware.empty() ? "unknown" : firmware; }

// Shared by list and info. An empty firmware becomes JSON null rather than an empty string, the
// counterpart of FirmwareText's "unknown" in text.
json DeviceJson(const BridgeInfo& b) {
  return {{"description", b.description}, {"serial", b.serial}, {"firmware", b.firmware.empty() ? json() : json(b.firmware)}};
}

// " mV" after a number whose key has a unit.
std::string UnitSuffix(const Key& k) {
  // The CLI key is looked up by its name in the protocol key list. A key that is not found, or
  // whose unit text is empty, gives no suffix. A key with unit "mV" gives " mV".
  const protocol::KeyInfo* info = protocol::FindKey(KeyName(k));
  return info && *info->unit ? std::string(" ") + info->unit : std::string();
}

// Every part comes back as a float. An option is bit `index` of the options byte, so options 0b101
// with index 2 gives 1 and index 1 gives 0. Limits and constants come through the app field
// accessors. The final return covers a part value outside the three cases.
float KeyValue(const protocol::UnitDocument& doc, const Key& k) {
  switch (k.part) {
    case Key::Part::kOption: return (doc.options >> k.index) & 1;
    case Key::Part::kLimit: return app::LimitField(doc.limits, k.index);
    case Key::Part::kConstant: return app::ConstField(doc.constants, k.index);
  }
  return 0;
}

// An option shows as 1 or 0 in text and as a JSON boolean; any nonzero value counts as on.
std::string KeyText(const Key& k, float v) { return k.part == Key::Part::kOption ? (v != 0 ? "1" : "0") : Num(v); }
json KeyJson(const Key& k, float v) { return k.part == Key::Part::kOption ? json(v != 0) : JNum(v); }

// What a write of `next`'s parts would change in what the unit holds (`held`): one "would" line
// per key and table row that differs, and the same as JSON.
json Changes(const Command& c, const protocol::UnitDocument& held, const protocol::UnitDocument& next, bool settings,
             bool constants, bool table) {
  json changes = json::array();
  auto add = [&](const Key& k) {
    const float from = KeyValue(held, k), to = KeyValue(next, k);
    // The bytes are compared rather than using ==. So a NaN with the same bit pattern counts as
    // unchanged, and 0.0 against -0.0 is reported as a change.
    if (std::memcmp(&from, &to, sizeof from) == 0) return;
    c.Would(KeyName(k) + ": " + KeyText(k, from) + " -> " + KeyText(k, to));
    changes.push_back({{"key", KeyName(k)}, {"held", KeyJson(k, from)}, {"value", KeyJson(k, to)}});
  };
  // Settings cover the options and then the limits, the same order in which info prints them.
  if (settings) {
    for (int i = 0; i < app::kOptionCount; ++i) add(Key{Key::Part::kOption, i});
    for (int i = 0; i < app::kLimitCount; ++i) add(Key{Key::Part::kLimit, i});
  }
  if (constants)
    for (int i = 0; i < app::kConstCount; ++i) add(Key{Key::Part::kConstant, i});
  if (table) {
    // Each row compares its ADC code by value and its temperature by bytes. Row numbers in text
    // and JSON are 1-based, so r = 0 prints as "table row 1".
    for (int r = 0; r < protocol::kTableRows; ++r) {
      const auto a0 = held.table.adc[std::size_t(r)], a1 = next.table.adc[std::size_t(r)];
      const float t0 = held.table.temp[std::size_t(r)], t1 = next.table.temp[std::size_t(r)];
      if (a0 == a1 && std::memcmp(&t0, &t1, sizeof t0) == 0) continue;
      c.Would("table row " + std::to_string(r + 1) + ": " + std::to_string(a0) + "," + Num(t0) + " -> " +
              std::to_string(a1) + "," + Num(t1));
      changes.push_back({{"row", r + 1}, {"held", {a0, JNum(t0)}}, {"value", {a1, JNum(t1)}}});
    }
  }
  // When nothing differs, the text still says so, while the returned JSON array stays empty.
  if (changes.empty()) c.Would("nothing would change");
  return changes;
}

// A restore's file: a path (its name tells .pref from .bbc) or "-", a .pref on standard input.
Result<app::PrefKind> LoadRestoreFile(const Command& c, const std::string& path, protocol::UnitDocument& doc,
                                      const char** cls) {
  *cls = error_class::kRefused;
  // Standard input has no file name to tell the kind, so it is always read as a .pref. A path
  // takes its kind from its name. *cls starts as refused, and only open or read failures switch it
  // to io.
  const app::PrefKind kind = path == "-" ? app::PrefKind::Pref : app::KindOfFileName(path);
  std::string error;
  if (path != "-") {
    // Opening the file before LoadPref is what separates a file that cannot be opened (io class)
    // from one whose content is refused.
    if (!std::ifstream(path, std::ios::binary)) {
      *cls = error_class::kIo;
      return Fail(path + ": cannot be opened");
    }
    if (!app::LoadPref(path, kind, doc, &error)) return Fail(path + ": " + error);
    return kind;
  }
  const auto bytes = ReadInput(c, path);
  if (!bytes) {
    *cls = error_class::kIo;
    return Fail(bytes.reason());
  }
  // Input longer than kMaxPrefRead is refused before any decoding is tried.
  if (bytes->size() > app::kMaxPrefRead) return Fail("standard input: too long for a preference file");
  app::PrefData d;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // ApplyPref runs only after DecodePref has succeeded, so input that does not decode changes
  // nothing in `doc`.
  if (!app::DecodePref(std::span(data, bytes->size()), kind, &d, &error)) return Fail("standard input: " + error);
  app::ApplyPref(d, kind, doc);
  return kind;
}

}  // namespace

int ListCommand(const Command& c) {
  // Passing true asks each unit for its firmware version. A list that cannot be made exits with
  // kExitNoUnit.
  const auto list = ops::ListBridges(c.ctx, true);
  if (!list) return c.Fail(list.reason(), kExitNoUnit);
  json arr = json::array();
  for (const BridgeInfo& b : *list) {
    json j = DeviceJson(b);
    j["index"] = b.index;
    j["unit"] = b.unit;
    j["path"] = b.path;
    arr.push_back(j);
    std::ostringstream line;
    line << b.index << (b.unit ? "  unit    " : "  bridge  ") << b.serial << "  " << b.description;
    // The port path where the bridge layer tells it (today it does not).
    if (!b.path.empty()) line << "  path " << b.path;
    if (b.unit) line << "  firmware " << FirmwareText(b.firmware);
    c.Data(line.str());
  }
  c.Emit({{"bridges", arr}});
  int units = 0;
  for (const BridgeInfo& b : *list) units += b.unit;
  // Every bridge is printed and put in the JSON first, units and plain bridges alike. The exit is
  // kExitOk only when at least one entry is a unit, so with no unit the list is still shown before
  // the failure.
  return units ? kExitOk : c.Fail("no unit found on the USB bridges", kExitNoUnit);
}

int KeysCommand(const Command& c) {
  json keys = json::array();
  for (const protocol::KeyInfo& k : protocol::Keys()) {
    // Four columns for scripts (awk): an option's unit is "-".
    char line[160];
    // The fixed column widths keep the output aligned for awk. snprintf cuts a line at 159
    // characters.
    std::snprintf(line, sizeof line, "%-18s %-8s %-9s %s", k.name, protocol::PartName(k.part), *k.unit ? k.unit : "-",
                  k.description);
    c.Data(line);
    keys.push_back({{"key", k.name}, {"part", protocol::PartName(k.part)}, {"unit", k.unit}, {"description", k.description}});
  }
  c.Emit({{"keys", keys}});
  return kExitOk;
}

// Reads only the settings and the constants, not the table. Either read failing ends the command
// with its reason before any line is printed.
int InfoCommand(const Command& c) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (auto r = ops::ReadSettings(unit.session(), doc); !r) return c.Fail(r);
  if (auto r = ops::ReadConstants(unit.session(), doc); !r) return c.Fail(r);
  json options = json::object(), limits = json::object(), constants = json::object();
  c.Data("serial " + unit.info().serial);
  c.Data("description " + unit.info().description);
  c.Data("firmware " + FirmwareText(unit.info().firmware));
  for (int i = 0; i < app::kOptionCount; ++i) {
    const bool on = (doc.options >> i) & 1;
    // Options and limits are keyed in JSON by their captions, while constants below are keyed by
    // their key names.
    options[app::kOptionCaptions[i]] = on;
    c.Data(std::string(app::kOptionCaptions[i]) + " = " + (on ? "1" : "0"));
  }
  for (int i = 0; i < app::kLimitCount; ++i) {
    const float v = app::LimitField(doc.limits, i);
    limits[app::kLimitCaptions[i]] = JNum(v);
    c.Data(std::string(app::kLimitCaptions[i]) + " = " + Num(v) + UnitSuffix(Key{Key::Part::kLimit, i}));
  }
  for (int i = 0; i < app::kConstCount; ++i) {
    const Key k{Key::Part::kConstant, i};
    const float v = app::ConstField(doc.constants, i);
    constants[KeyName(k)] = JNum(v);
    c.Data(KeyName(k) + " = " + Num(v) + UnitSuffix(k));
  }
  c.Emit({{"device", DeviceJson(unit.info())}, {"options", options}, {"limits", limits}, {"constants", constants}});
  return kExitOk;
}

// The settings, constants and table are each read whole before anything is encoded. An interrupt
// between reads ends the command with no file written.
int BackupCommand(const Command& c, const std::string& path) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  // What the pages show after "Get Data" on the settings and calibration pages.
  if (auto r = ops::ReadSettings(unit.session(), doc); !r) return c.Fail(r);
  if (Interrupt()) return c.Fail("interrupted; no file written");
  if (auto r = ops::ReadConstants(unit.session(), doc); !r) return c.Fail(r);
  if (Interrupt()) return c.Fail("interrupted; no file written");
  if (auto r = ops::ReadTable(unit.session(), doc); !r) return c.Fail(r);
  // A dry run and "-" both encode in memory. The dry run only reports the byte count, and "-"
  // writes those bytes through WriteOutput. A named file instead goes through SavePref, which
  // takes the document itself.
  if (c.opt.dry_run || path == "-") {
    // The reads above came whole, so every part is there to encode.
    const std::vector<std::uint8_t> bytes = app::EncodePref(app::PrefOfDocument(doc));
    if (c.opt.dry_run) {
      c.Would("would write " + std::to_string(bytes.size()) + " bytes to " + path + ": the preferences of " +
              unit.info().serial);
      c.Emit({{"file", path}, {"serial", unit.info().serial}, {"bytes", bytes.size()}, {"dry_run", true}});
      return kExitOk;
    }
    if (auto r = WriteOutput(c, path, std::string(bytes.begin(), bytes.end())); !r)
      return c.Fail(r.reason(), kExitFailed, error_class::kIo);
  } else {
    std::string reason;
    // Any status other than kSaved is a failure, reported with the reason SavePref gave and the io
    // class.
    if (app::SavePref(doc, path, &reason) != app::SaveStatus::kSaved)
      return c.Fail(path + ": " + reason, kExitFailed, error_class::kIo);
    c.Say("saved " + path);
  }
  c.Emit({{"file", path}, {"serial", unit.info().serial}});
  return kExitOk;
}

int RestoreCommand(const Command& c, const std::string& path) {
  protocol::UnitDocument doc;
  const char* cls = nullptr;
  // The file is loaded and checked before the unit is opened, so a bad file fails without any
  // contact with the unit. The failure carries the class that LoadRestoreFile chose.
  const auto loaded = LoadRestoreFile(c, path, doc, &cls);
  if (!loaded) return c.Fail(loaded.reason(), kExitFailed, cls);
  const app::PrefKind kind = *loaded;
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  if (c.opt.dry_run) {
    // What the unit holds now, against what the file would write.
    protocol::UnitDocument& held = unit.doc();
    // Only a .pref holds settings. A file of any other kind is compared on the constants and table
    // only, so settings are neither read nor listed for it.
    const bool settings = kind == app::PrefKind::Pref;
    if (settings)
      if (auto r = ops::ReadSettings(unit.session(), held); !r) return c.Fail(r);
    if (auto r = ops::ReadConstants(unit.session(), held); !r) return c.Fail(r);
    if (auto r = ops::ReadTable(unit.session(), held); !r) return c.Fail(r);
    const json changes = Changes(c, held, doc, settings, true, true);
    c.Emit({{"file", path}, {"serial", unit.info().serial}, {"changes", changes}, {"dry_run", true}});
    return kExitOk;
  }
  // This check comes after the unit is opened and before the single send, so an interrupt here
  // leaves the unit as it was.
  if (Interrupt()) return c.Fail("interrupted; nothing written");
  if (auto r = ops::SendRestored(unit.session(), doc, kind); !r) return c.Fail(r);
  if (int rc = c.SaveIfAsked(unit)) return rc;
  c.Say("restored " + path + " to " + unit.info().serial);
  // "verified": true is emitted only once SendRestored and the optional save have both succeeded.
  c.Emit({{"file", path}, {"serial", unit.info().serial}, {"verified", true}, {"saved", c.opt.save}});
  return kExitOk;
}

int GetCommand(const Command& c, const std::string& name) {
  const auto key = FindKey(name);
  // An unknown name is a usage error, reported before the unit is opened.
  if (!key) return c.Fail("unknown key " + name + " (see ordavex keys for the names)", kExitUsage);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  // A constant needs only the constants read. Options and limits both come from the settings read.
  const auto r = key->part == Key::Part::kConstant ? ops::ReadConstants(unit.session(), doc)
                                                   : ops::ReadSettings(unit.session(), doc);
  if (!r) return c.Fail(r);
  const float v = KeyValue(doc, *key);
  c.Data(key->part == Key::Part::kOption ? (v != 0 ? "1" : "0") : Num(v));
  json value = key->part == Key::Part::kOption ? json(v != 0) : JNum(v);
  c.Emit({{"key", KeyName(*key)}, {"value", value}});
  return kExitOk;
}

int SetCommand(const Command& c, const std::string& name, const std::string& text) {
  const auto key = FindKey(name);
  if (!key) return c.Fail("unknown key " + name + " (see ordavex keys for the names)", kExitUsage);
  // The value is parsed before the unit is opened, so a bad value is a usage error with no unit
  // contact. Options take the switch spellings; other keys take a float with '.' as the decimal
  // point.
  float value = 0;
  if (key->part == Key::Part::kOption) {
    const auto on = ParseSwitch(text);
    if (!on) return c.Fail("an option takes " + std::string(kSwitchSpellings) + ", not '" + text + "'", kExitUsage);
    value = *on ? 1 : 0;
  } else {
    const auto v = app::ParseSingle(text, '.');
    if (!v) return c.Fail("'" + text + "' is not a valid floating point value (" + KeyName(*key) + ")", kExitUsage);
    value = *v;
  }
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  // The dry run reads the same part the write would, shows the held and the new value, and sends
  // nothing.
  if (c.opt.dry_run) {
    const auto r = key->part == Key::Part::kConstant ? ops::ReadConstants(unit.session(), doc)
                                                     : ops::ReadSettings(unit.session(), doc);
    if (!r) return c.Fail(r);
    const float held = KeyValue(doc, *key);
    c.Would("would set " + KeyName(*key) + ": " + KeyText(*key, held) + " -> " + KeyText(*key, value));
    c.Emit({{"key", KeyName(*key)}, {"held", KeyJson(*key, held)}, {"value", KeyJson(*key, value)}, {"dry_run", true}});
    return kExitOk;
  }
  // Each write is read, change one field, send the whole part. The other fields therefore go back
  // with the values the unit reported.
  if (key->part == Key::Part::kConstant) {
    // The other constants go back as the unit has them.
    if (auto r = ops::ReadConstants(unit.session(), doc); !r) return c.Fail(r);
    app::ConstField(doc.constants, key->index) = value;
    if (Interrupt()) return c.Fail("interrupted; nothing written");
    if (auto r = ops::WriteConstantsVerified(unit.session(), doc); !r) return c.Fail(r);
  } else {
    if (auto r = ops::ReadSettings(unit.session(), doc); !r) return c.Fail(r);
    if (key->part == Key::Part::kOption) {
      // Only the key's own bit is set or cleared. For example, options 0b0001 with index 2 and
      // value 1 gives 0b0101.
      const std::uint8_t bit = std::uint8_t(1u << key->index);
      doc.options = value != 0 ? (doc.options | bit) : (doc.options & ~bit);
    } else {
      app::LimitField(doc.limits, key->index) = value;
    }
    if (Interrupt()) return c.Fail("interrupted; nothing written");
    if (auto r = ops::SendSettings(unit.session(), doc); !r) return c.Fail(r);
  }
  // Saving is tried only after the write succeeded, and a failed save returns its own code.
  if (int rc = c.SaveIfAsked(unit)) return rc;
  // What the unit holds now: a number whose frame had to move by one unit in the last place is
  // shown as it went.
  const float held = KeyValue(doc, *key);
  const bool option = key->part == Key::Part::kOption;
  c.Say(KeyName(*key) + " = " + (option ? (held != 0 ? "1" : "0") : Num(held)));
  c.Emit({{"key", KeyName(*key)}, {"value", option ? json(held != 0) : JNum(held)}, {"verified", true},
          {"saved", c.opt.save}});
  return kExitOk;
}

// Only the table is read. The CSV has a "row,ADC,T" header and rows numbered 1..kTableRows, which
// is the three-column form ReadTableCsv accepts.
int TableGetCommand(const Command& c, const std::string& path) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (auto r = ops::ReadTable(unit.session(), doc); !r) return c.Fail(r);
  std::ostringstream csv;
  csv << "row,ADC,T\n";
  for (int i = 0; i < protocol::kTableRows; ++i) csv << i + 1 << "," << doc.table.adc[i] << "," << Num(doc.table.temp[i]) << "\n";
  json rows = json::array();
  for (int i = 0; i < protocol::kTableRows; ++i) rows.push_back({doc.table.adc[i], JNum(doc.table.temp[i])});
  if (c.opt.dry_run) {
    c.Would("would write " + std::to_string(csv.str().size()) + " bytes to " + path + ":");
    // The CSV is printed without its last newline, while the reported byte count includes it.
    c.Data(csv.str().substr(0, csv.str().size() - 1));
    c.Emit({{"file", path}, {"rows", rows}, {"dry_run", true}});
    return kExitOk;
  }
  if (path == "-") {
    // With --json the rows go in the document only.
    if (!c.opt.json) c.io.out << csv.str() << std::flush;
  } else {
    if (auto r = WriteOutput(c, path, csv.str()); !r) return c.Fail(r.reason(), kExitFailed, error_class::kIo);
    c.Say("saved " + path);
  }
  c.Emit({{"file", path}, {"rows", rows}});
  return kExitOk;
}

namespace {

// row,ADC,T per line, rows numbered 1..100 in any order, or ADC,T per line in row order (not
// mixed); an optional header line; codes 0..65535. The first fault is reported with its line.
Result<protocol::TableData> ReadTableCsv(const std::string& path, const std::string& text) {
  std::istringstream f(text);
  protocol::TableData t;
  std::array<int, protocol::kTableRows> line_of{};  // the line each row came from; 0: none yet
  int rows = 0, line_no = 0;
  std::size_t width = 0;  // cells per line, from the first row
  std::string line;
  while (std::getline(f, line)) {
    ++line_no;
    // A trailing carriage return is dropped so files with CRLF line ends parse the same. Blank
    // lines are skipped but still count in line numbers.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    // getline on ',' drops a trailing empty field, so "5,1.5," gives two cells. A lone "," gives
    // one empty cell.
    for (std::string cell; std::getline(s, cell, ',');) cells.push_back(cell);
    if (cells.empty()) cells.push_back("");
    // Only the first physical line may be a header. It is skipped when its last cell is not a
    // number, as in "row,ADC,T". A header on any later line fails as a bad value.
    if (line_no == 1 && !app::ParseNumber(cells.back(), '.')) continue;  // the header
    const std::string where = path + " line " + std::to_string(line_no);
    if (cells.size() != 2 && cells.size() != 3) return Fail(where + ": expected row,ADC,T");
    // The column count is fixed by the first data line, so mixing the two forms fails on the first
    // line that differs.
    if (width == 0) width = cells.size();
    if (cells.size() != width) return Fail(where + ": every line needs the same columns (row,ADC,T)");
    // In the two-column form the row is the count of data lines so far, so rows fill in file
    // order. In the three-column form the row number decides, and a repeat names the earlier line.
    int row = rows;  // 0-based
    if (width == 3) {
      const auto n = app::ParseInteger(cells[0]);
      if (!n) return Fail(where + ": the row number '" + cells[0] + "' is not a whole number");
      if (*n < 1 || *n > protocol::kTableRows) return Fail(where + ": row " + std::to_string(*n) + " is not in 1..100");
      row = int(*n) - 1;
      if (line_of[std::size_t(row)] != 0)
        return Fail(where + ": row " + std::to_string(*n) + " was given already on line " +
                    std::to_string(line_of[std::size_t(row)]));
    } else if (rows == protocol::kTableRows) {
      return Fail(where + ": more than 100 rows");
    }
    // cells[width - 2] is the ADC cell in both forms: index 0 with two columns and index 1 with
    // three.
    const auto adc = app::ParseInteger(cells[width - 2]);
    const auto temp = app::ParseSingle(cells.back(), '.');
    if (!adc || *adc < 0 || *adc > 65535) return Fail(where + ": the ADC code must be a whole number 0..65535");
    if (!temp) return Fail(where + ": '" + cells.back() + "' is not a valid floating point value");
    t.adc[std::size_t(row)] = *adc;
    t.temp[std::size_t(row)] = *temp;
    line_of[std::size_t(row)] = line_no;
    ++rows;
  }
  // Every row must have been given. The first missing row is named, so a two-column file of 99
  // lines fails with "row 100 is missing".
  for (int r = 0; r < protocol::kTableRows; ++r)
    if (line_of[std::size_t(r)] == 0) return Fail(path + ": row " + std::to_string(r + 1) + " is missing; the table has 100");
  return t;
}

}  // namespace

int TablePutCommand(const Command& c, const std::string& path) {
  // The CSV is read and checked whole before the unit is opened. Read errors are io class; content
  // errors are refused.
  const auto text = ReadInput(c, path);
  if (!text) return c.Fail(text.reason(), kExitFailed, error_class::kIo);
  const auto table = ReadTableCsv(path == "-" ? std::string("standard input") : path, *text);
  if (!table) return c.Fail(table.reason(), kExitFailed, error_class::kRefused);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (c.opt.dry_run) {
    // The dry run reads the held table and lists only the rows that differ; settings and constants
    // are not compared.
    if (auto r = ops::ReadTable(unit.session(), doc); !r) return c.Fail(r);
    protocol::UnitDocument next = doc;
    next.table = *table;
    const json changes = Changes(c, doc, next, false, false, true);
    c.Emit({{"file", path}, {"changes", changes}, {"dry_run", true}});
    return kExitOk;
  }
  // The file is the user's choice: the whole table goes as it stands.
  doc.table = *table;
  // The document's table is marked present and as coming from a file before the write uses it.
  doc.has_table = true;
  doc.table_origin = protocol::UnitDocument::Origin::kFile;
  if (Interrupt()) return c.Fail("interrupted; nothing written");
  // A write that stops part-way says which pages the unit now holds; the next put mends it.
  if (auto r = ops::WriteTableVerified(unit.session(), doc); !r) return c.Fail(r);
  if (int rc = c.SaveIfAsked(unit)) return rc;
  c.Say("table written from " + path);
  json rows = json::array();
  // The JSON rows echo the table that was written.
  for (int i = 0; i < protocol::kTableRows; ++i) rows.push_back({doc.table.adc[i], JNum(doc.table.temp[i])});
  c.Emit({{"file", path}, {"verified", true}, {"saved", c.opt.save}, {"rows", rows}});
  return kExitOk;
}

}  // namespace ox::cli
