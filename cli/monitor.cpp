// monitor: the measurement records of one unit or several as CSV (the columns of
// ordavex-monitor, with a serial column first when several units share the stream) or as one
// JSON object per line; or one unit's constants or temperature table.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/fields.h"
#include "cli/command.h"
#include "cli/text.h"
#include "protocol/commands.h"
#include "protocol/keys.h"

namespace ox::cli {

namespace {

using nlohmann::json;

// The record's columns with their units (the channels in mV and uA, the heater in V, pressure
// in mbar, temperature in kelvin; the battery levels, status and error byte as the unit sends
// them).
struct Column {
  const char* name;
  const char* unit;
};
constexpr Column kColumns[] = {{"time", "s"},   {"I1", "uA"},    {"U1", "mV"},     {"I2", "uA"},     {"U2", "mV"},
                               {"P", "mbar"},   {"T", "K"},      {"R", ""},        {"BATP", ""},     {"BATN", ""},
                               {"HEATER", "V"}, {"STATUS", ""},  {"BBERROR", ""}};

std::string HeaderLine(bool several, bool absolute) {
  std::string line = several ? "serial," : "";
  for (const Column& col : kColumns) {
    line += col.name;
    if (*col.unit) line += std::string("[") + col.unit + "]";
    line += ",";
    if (absolute && std::string_view(col.name) == "time") line += "utc,";
  }
  line.back() = '\n';
  return line;
}

json UnitsJson() {
  json units = json::object();
  for (const Column& col : kColumns)
    if (*col.unit) units[col.name] = col.unit;
  return units;
}

int PrintStored(const Command& c, const MonitorArgs& a, Unit& unit) {
  if (a.constants) {
    if (auto r = ops::ReadConstants(unit.session(), unit.doc()); !r) return c.Fail(r);
    // The names and units of get, set and info.
    const protocol::TEEConstThread& k = unit.doc().constants;
    json j = json::object();
    if (!c.opt.json) c.io.out << "key,value,unit\n";
    for (const protocol::KeyInfo& key : protocol::Keys()) {
      if (key.part != protocol::KeyPart::kConstant) continue;
      const float v = app::ConstField(k, key.index);
      if (c.opt.json) j[key.name] = NumJson(v);
      else c.io.out << key.name << "," << NumText(v) << "," << key.unit << "\n";
    }
    if (c.opt.json) c.io.out << json{{"serial", unit.info().serial}, {"constants", j}}.dump() << "\n";
    c.io.out << std::flush;
  }
  if (a.table) {
    if (auto r = ops::ReadTable(unit.session(), unit.doc()); !r) return c.Fail(r);
    const protocol::TableData& t = unit.doc().table;
    json rows = json::array();
    if (!c.opt.json) c.io.out << "row,ADC,T[K]\n";
    for (int i = 0; i < protocol::kTableRows; ++i) {
      const unsigned adc = unsigned(t.adc[std::size_t(i)] & 0xFFFF);
      if (c.opt.json) rows.push_back({adc, NumJson(t.temp[std::size_t(i)])});
      else c.io.out << i + 1 << "," << adc << "," << NumText(t.temp[std::size_t(i)]) << "\n";
    }
    if (c.opt.json) c.io.out << json{{"serial", unit.info().serial}, {"table", rows}}.dump() << "\n";
    c.io.out << std::flush;
  }
  return kExitOk;
}

std::string TimeText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// The JSON form names its unit always; the CSV adds the serial column only when several units
// share the stream. Numbers as the shortest text that reads back to the unit's Single.
std::string RecordLine(const Command& c, const std::string& serial, bool several, double seconds,
                       const std::string& utc, const protocol::TMeasData& m) {
  if (c.opt.json) {
    json j = {{"serial", serial}, {"time", std::strtod(TimeText(seconds).c_str(), nullptr)}};
    if (!utc.empty()) j["utc"] = utc;
    j.update({{"I1", NumJson(m.I1)}, {"U1", NumJson(m.U1)}, {"I2", NumJson(m.I2)}, {"U2", NumJson(m.U2)},
              {"P", NumJson(m.P)}, {"T", NumJson(m.T)}, {"R", NumJson(m.R)}, {"BATP", m.BATP}, {"BATN", m.BATN},
              {"HEATER", NumJson(m.HEATER)}, {"STATUS", m.STATUS}, {"BBERROR", m.BBERROR}});
    return j.dump() + "\n";
  }
  char status[8];
  std::snprintf(status, sizeof status, "0x%02X", unsigned(m.STATUS));
  std::string line = several ? serial + "," : "";
  line += TimeText(seconds) + ",";
  if (!utc.empty()) line += utc + ",";
  for (float v : {m.I1, m.U1, m.I2, m.U2, m.P, m.T, m.R}) line += NumText(v) + ",";
  line += std::to_string(m.BATP) + "," + std::to_string(m.BATN) + "," + NumText(m.HEATER) + "," + status + "," +
          std::to_string(m.BBERROR) + "\n";
  return line;
}

}  // namespace

int MonitorCommand(const Command& c, const MonitorArgs& a) {
  std::vector<std::string> selectors = c.opt.devices;
  if (a.all && !selectors.empty()) return c.Fail("--all and --device exclude each other", kExitUsage);
  if (a.all) {
    const auto list = ops::ListBridges(c.ctx, false);
    if (!list) return c.Fail(list.reason(), kExitNoUnit);
    for (const BridgeInfo& b : *list)
      if (b.unit) selectors.push_back("#" + std::to_string(b.index));
    if (selectors.empty()) return c.Fail("no unit found on the USB bridges", kExitNoUnit);
  }
  if (selectors.empty()) selectors.push_back("");
  const bool several = selectors.size() > 1 || a.all;
  if (several && (a.constants || a.table)) return c.Fail("--constants and --table take one unit", kExitUsage);

  if (selectors.size() > 1) {
    // Two selectors for one unit would open it twice: refused before anything is opened.
    const auto list = ops::ListBridges(c.ctx, false);
    if (!list) return c.Fail(list.reason(), kExitNoUnit);
    std::set<int> named;
    for (const std::string& s : selectors) {
      const auto chosen = ops::SelectUnit(*list, s);
      if (!chosen) return c.Fail(Result<>(Fail(chosen.reason(), chosen.code())), kExitNoUnit);
      if (!named.insert(chosen->index).second)
        return c.Fail("the unit " + chosen->serial + " is named twice", kExitUsage);
    }
  }
  std::vector<std::unique_ptr<Unit>> units;
  for (const std::string& s : selectors) {
    units.push_back(std::make_unique<Unit>(c.ctx));
    if (int rc = c.OpenUnit(*units.back(), s)) return rc;
  }

  if (!several) {
    if (int rc = PrintStored(c, a, *units.front())) return rc;
    if ((a.constants || a.table) && a.duration < 0) return kExitOk;
  }

  // The start as wall-clock time; the time column counts seconds from it.
  const std::string started = IsoTime(std::chrono::system_clock::now());
  if (c.opt.json) {
    c.io.out << json{{"start", started}, {"units", UnitsJson()}}.dump() << "\n" << std::flush;
  } else {
    c.io.out << "# start " << started << "\n" << HeaderLine(several, a.absolute_time) << std::flush;
  }
  // One reader per unit, so each record is written as it arrives; a whole line at a time.
  const double start = c.ctx.NowMs();
  std::mutex out_lock;
  std::atomic<bool> stop{false};
  std::string failure;
  auto read = [&](Unit& unit) {
    const std::string serial = unit.info().serial;
    while (!stop && !Interrupt() && (a.duration < 0 || c.ctx.NowMs() - start < a.duration * 1000)) {
      protocol::TMeasData m;
      if (!unit.session().ReadMeasurement(&m)) {
        std::lock_guard l(out_lock);
        if (failure.empty())
          failure = several ? serial + ": " + protocol::kNoMeasurementText : protocol::kNoMeasurementText;
        stop = true;
        return;
      }
      const std::string utc = a.absolute_time ? IsoTime(std::chrono::system_clock::now()) : std::string();
      const std::string line = RecordLine(c, serial, several, (c.ctx.NowMs() - start) / 1000, utc, m);
      std::lock_guard l(out_lock);
      if (stop) return;
      c.io.out << line << std::flush;
    }
  };
  if (!several) {
    read(*units.front());
  } else {
    std::vector<std::thread> readers;
    try {
      for (auto& u : units) readers.emplace_back(read, std::ref(*u));
    } catch (const std::system_error&) {
      stop = true;  // the readers already started end at their next record
      failure = "cannot start a reader for every unit";
    }
    for (auto& t : readers) t.join();
  }
  return failure.empty() ? kExitOk : c.Fail(failure);
}

}  // namespace ox::cli
