// list, info, backup, restore, get, set, table get, table put.
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/core/fields.h"
#include "app/core/prefdoc.h"
#include "cli/command.h"
#include "cli/keys.h"
#include "ui/core/numtext.h"

namespace ox::cli {

namespace {

using nlohmann::json;

std::string Num(float v) { return app::FormatSingle(v, '.'); }

// JSON has no NaN or infinity; those go as their text.
json JNum(float v) { return std::isfinite(v) ? json(double(v)) : json(Num(v)); }

json DeviceJson(const BridgeInfo& b) {
  return {{"description", b.description}, {"serial", b.serial}, {"firmware", b.firmware}};
}

float KeyValue(const protocol::UnitDocument& doc, const Key& k) {
  switch (k.part) {
    case Key::Part::kOption: return (doc.options >> k.index) & 1;
    case Key::Part::kLimit: return app::LimitField(doc.limits, k.index);
    case Key::Part::kConstant: return app::ConstField(doc.constants, k.index);
  }
  return 0;
}

// A write of the pages' kind, with the hooks the command line gives it: the link is open already.
app::SendHooks Hooks(Unit& unit, int* refused) {
  app::SendHooks h;
  h.ensure_open = [&unit] { return unit.link().EnsureOpen().ok(); };
  h.table_busy = [](bool) {};
  h.settings_refused = [refused](int limit) { *refused = limit; };
  return h;
}

}  // namespace

int ListCommand(const Command& c) {
  const auto list = ListBridges(c.ctx, true);
  if (!list) return c.Fail(list.reason(), kExitNoUnit);
  json arr = json::array();
  for (const BridgeInfo& b : *list) {
    json j = DeviceJson(b);
    j["index"] = b.index;
    j["unit"] = b.unit;
    arr.push_back(j);
    std::ostringstream line;
    line << b.index << (b.unit ? "  unit    " : "  bridge  ") << b.serial << "  " << b.description;
    if (b.unit) line << "  firmware " << b.firmware;
    c.Say(line.str());
  }
  c.Emit({{"bridges", arr}});
  int units = 0;
  for (const BridgeInfo& b : *list) units += b.unit;
  return units ? kExitOk : c.Fail("no unit found on the USB bridges", kExitNoUnit);
}

int InfoCommand(const Command& c) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (auto r = unit.ReadSettings(doc); !r) return c.Fail(r);
  if (auto r = unit.ReadConstants(doc); !r) return c.Fail(r);
  json options = json::object(), limits = json::object(), constants = json::object();
  c.Say("serial " + unit.info().serial);
  c.Say("description " + unit.info().description);
  c.Say("firmware " + unit.info().firmware);
  for (int i = 0; i < app::kOptionCount; ++i) {
    const bool on = (doc.options >> i) & 1;
    options[app::kOptionCaptions[i]] = on;
    c.Say(std::string(app::kOptionCaptions[i]) + " = " + (on ? "1" : "0"));
  }
  for (int i = 0; i < app::kLimitCount; ++i) {
    const float v = app::LimitField(doc.limits, i);
    limits[app::kLimitCaptions[i]] = JNum(v);
    c.Say(std::string(app::kLimitCaptions[i]) + " = " + Num(v));
  }
  for (int i = 0; i < app::kConstCount; ++i) {
    const Key k{Key::Part::kConstant, i};
    const float v = app::ConstField(doc.constants, i);
    constants[KeyName(k)] = JNum(v);
    c.Say(KeyName(k) + " = " + Num(v));
  }
  c.Emit({{"device", DeviceJson(unit.info())}, {"options", options}, {"limits", limits}, {"constants", constants}});
  return kExitOk;
}

int BackupCommand(const Command& c, const std::string& path) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  // What the pages show after "Get Data" on the settings and calibration pages.
  if (auto r = unit.ReadSettings(doc); !r) return c.Fail(r);
  if (Interrupt()) return c.Fail("interrupted; no file written");
  if (auto r = unit.ReadConstants(doc); !r) return c.Fail(r);
  if (Interrupt()) return c.Fail("interrupted; no file written");
  if (auto r = unit.ReadTable(doc); !r) return c.Fail(r);
  std::string reason;
  if (app::SavePref(doc, path, &reason) != app::SaveStatus::kSaved) return c.Fail(path + ": " + reason);
  c.Say("saved " + path);
  c.Emit({{"file", path}, {"serial", unit.info().serial}});
  return kExitOk;
}

int RestoreCommand(const Command& c, const std::string& path) {
  const app::PrefKind kind = app::KindOfFileName(path);
  protocol::UnitDocument doc;
  std::string error;
  if (!app::LoadPref(path, kind, doc, &error)) return c.Fail(path + ": " + error);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  if (Interrupt()) return c.Fail("interrupted; nothing written");
  int refused = -1;
  app::SendRestored(unit.session(), doc, kind, Hooks(unit, &refused));
  if (refused >= 0) return c.Fail(app::NotAFloatText("NAN", refused));
  if (kind == app::PrefKind::Pref) {
    if (auto r = unit.VerifySettings(doc); !r) return c.Fail(r);
  }
  if (auto r = unit.VerifyConstants(doc); !r) return c.Fail(r);
  if (auto r = unit.VerifyTable(doc); !r) return c.Fail(r);
  if (int rc = c.SaveIfAsked(unit)) return rc;
  c.Say("restored " + path + " to " + unit.info().serial);
  c.Emit({{"file", path}, {"serial", unit.info().serial}, {"verified", true}, {"saved", c.opt.save}});
  return kExitOk;
}

int GetCommand(const Command& c, const std::string& name) {
  const auto key = FindKey(name);
  if (!key) return c.Fail("unknown key " + name + " (see ordavex info for the names)", kExitUsage);
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  const Result<> r = key->part == Key::Part::kConstant ? unit.ReadConstants(doc) : unit.ReadSettings(doc);
  if (!r) return c.Fail(r);
  const float v = KeyValue(doc, *key);
  if (!c.opt.json) c.io.out << (key->part == Key::Part::kOption ? (v != 0 ? "1" : "0") : Num(v)) << "\n";
  json value = key->part == Key::Part::kOption ? json(v != 0) : JNum(v);
  c.Emit({{"key", KeyName(*key)}, {"value", value}});
  return kExitOk;
}

int SetCommand(const Command& c, const std::string& name, const std::string& text) {
  const auto key = FindKey(name);
  if (!key) return c.Fail("unknown key " + name + " (see ordavex info for the names)", kExitUsage);
  float value = 0;
  if (key->part == Key::Part::kOption) {
    if (text == "1" || text == "true" || text == "on") value = 1;
    else if (text == "0" || text == "false" || text == "off") value = 0;
    else return c.Fail("an option takes 1 or 0, not '" + text + "'", kExitUsage);
  } else {
    const auto v = app::ParseSingle(text, '.');
    if (!v) return c.Fail("'" + text + "' is not a valid floating point value (" + KeyName(*key) + ")", kExitUsage);
    value = *v;
  }
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (key->part == Key::Part::kConstant) {
    // The other constants go back as the unit has them.
    if (auto r = unit.ReadConstants(doc); !r) return c.Fail(r);
    app::ConstField(doc.constants, key->index) = value;
    if (Interrupt()) return c.Fail("interrupted; nothing written");
    if (!unit.session().WriteConstants(protocol::ConstantsToSend(doc.constants))) return c.Fail("the constants could not be sent");
    if (auto r = unit.VerifyConstants(doc); !r) return c.Fail(r);
  } else {
    if (auto r = unit.ReadSettings(doc); !r) return c.Fail(r);
    if (key->part == Key::Part::kOption) {
      const std::uint8_t bit = std::uint8_t(1u << key->index);
      doc.options = value != 0 ? (doc.options | bit) : (doc.options & ~bit);
    } else {
      app::LimitField(doc.limits, key->index) = value;
    }
    if (Interrupt()) return c.Fail("interrupted; nothing written");
    int refused = -1;
    if (!app::SendSettings(unit.session(), doc, Hooks(unit, &refused))) {
      return c.Fail(refused >= 0 ? app::NotAFloatText("NAN", refused) : "the settings could not be sent");
    }
    if (auto r = unit.VerifySettings(doc); !r) return c.Fail(r);
  }
  if (int rc = c.SaveIfAsked(unit)) return rc;
  c.Emit({{"key", KeyName(*key)}, {"value", key->part == Key::Part::kOption ? json(value != 0) : JNum(value)},
          {"verified", true}, {"saved", c.opt.save}});
  return kExitOk;
}

int TableGetCommand(const Command& c, const std::string& path) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  protocol::UnitDocument& doc = unit.doc();
  if (auto r = unit.ReadTable(doc); !r) return c.Fail(r);
  std::ostringstream csv;
  csv << "row,ADC,T\n";
  for (int i = 0; i < protocol::kTableRows; ++i) csv << i + 1 << "," << doc.table.adc[i] << "," << Num(doc.table.temp[i]) << "\n";
  if (path == "-") {
    c.io.out << csv.str();
  } else {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!(f << csv.str()) || !(f.flush())) return c.Fail(path + ": cannot be written");
    c.Say("saved " + path);
  }
  json rows = json::array();
  for (int i = 0; i < protocol::kTableRows; ++i) rows.push_back({doc.table.adc[i], JNum(doc.table.temp[i])});
  c.Emit({{"file", path}, {"rows", rows}});
  return kExitOk;
}

namespace {

// row,ADC,T (or ADC,T) per line, 100 rows, an optional header line; codes 0..65535.
Result<protocol::TableData> ReadTableCsv(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(path + ": cannot be opened");
  protocol::TableData t;
  int rows = 0, line_no = 0;
  std::string line;
  while (std::getline(f, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, ',');) cells.push_back(cell);
    if (line_no == 1 && !app::ParseNumber(cells.back(), '.')) continue;  // the header
    const std::string where = path + " line " + std::to_string(line_no);
    if (cells.size() != 2 && cells.size() != 3) return Fail(where + ": expected row,ADC,T");
    const auto adc = app::ParseInteger(cells[cells.size() - 2]);
    const auto temp = app::ParseSingle(cells.back(), '.');
    if (!adc || *adc < 0 || *adc > 65535) return Fail(where + ": the ADC code must be a whole number 0..65535");
    if (!temp) return Fail(where + ": '" + cells.back() + "' is not a valid floating point value");
    if (rows == protocol::kTableRows) return Fail(path + ": more than 100 rows");
    t.adc[rows] = *adc;
    t.temp[rows] = *temp;
    ++rows;
  }
  if (rows != protocol::kTableRows) return Fail(path + ": " + std::to_string(rows) + " rows; the table has 100");
  return t;
}

}  // namespace

int TablePutCommand(const Command& c, const std::string& path) {
  const auto table = ReadTableCsv(path);
  if (!table) return c.Fail(table.reason());
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
  // The table as it was, to put back when the write is interrupted part-way.
  protocol::UnitDocument before;
  if (auto r = unit.ReadTable(before); !r) return c.Fail(r);
  protocol::UnitDocument doc;
  doc.table = *table;
  doc.has_table = true;
  const auto write = [&](const protocol::TableData& t, bool may_stop) {
    return unit.session().WriteTable([&](int page, std::uint8_t* bytes) {
      if (may_stop && Interrupt()) return false;
      protocol::TablePageBytes(t, page, bytes);
      return true;
    });
  };
  if (!write(doc.table, true)) {
    write(before.table, false);
    return c.Fail(Interrupt() ? "interrupted; the previous table was written back" : "the table could not be sent");
  }
  if (auto r = unit.VerifyTable(doc); !r) return c.Fail(r);
  if (int rc = c.SaveIfAsked(unit)) return rc;
  c.Say("table written from " + path);
  c.Emit({{"file", path}, {"verified", true}, {"saved", c.opt.save}});
  return kExitOk;
}

}  // namespace ox::cli
