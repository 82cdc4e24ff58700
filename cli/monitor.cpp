// monitor: the measurement records of one unit or several as CSV (the columns of
// ordavex-monitor, with a serial column first when several units share the stream) or as one
// JSON object per line; or one unit's constants or temperature table.
#include <atomic>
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

#include "cli/command.h"
#include "protocol/commands.h"

namespace ox::cli {

namespace {

int PrintStored(const Command& c, const MonitorArgs& a, Unit& unit) {
  char line[256];
  if (a.constants) {
    if (auto r = ops::ReadConstants(unit.session(), unit.doc()); !r) return c.Fail(r);
    static const char* const names[24] = {
        "I_slope[1]", "I_slope[2]", "I_int[1]", "I_int[2]", "U_slope[1]", "U_slope[2]", "U_int[1]", "U_int[2]",
        "DAC_I_slope[1]", "DAC_I_slope[2]", "DAC_I_int[1]", "DAC_I_int[2]", "DAC_U_slope[1]", "DAC_U_slope[2]",
        "DAC_U_int[1]", "DAC_U_int[2]", "R_slope", "R_int", "UH_slope", "UH_int", "DAC_UH_slope", "DAC_UH_int",
        "P_slope", "P_int"};
    const auto values = protocol::ConstToArray(unit.doc().constants);
    for (int i = 0; i < 24; ++i) {
      std::snprintf(line, sizeof line, "%s,%.9g\n", names[i], double(values[i]));
      c.io.out << line;
    }
  }
  if (a.table) {
    if (auto r = ops::ReadTable(unit.session(), unit.doc()); !r) return c.Fail(r);
    c.io.out << "row,ADC,T\n";
    for (int i = 0; i < protocol::kTableRows; ++i) {
      std::snprintf(line, sizeof line, "%d,%u,%.7g\n", i + 1, unsigned(unit.doc().table.adc[i] & 0xFFFF),
                    double(unit.doc().table.temp[i]));
      c.io.out << line;
    }
  }
  return kExitOk;
}

// A reading at the CSV's precision, so both forms carry the same numbers.
double Rounded(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return std::strtod(text, nullptr);
}

// The JSON form names its unit always; the CSV adds the serial column only when several units
// share the stream, so a one-unit stream keeps the columns of ordavex-monitor.
std::string RecordLine(const Command& c, const std::string& serial, bool several, double seconds,
                       const protocol::TMeasData& m) {
  char line[256];
  if (c.opt.json) {
    auto g = [](float v) { return Rounded(v, "%.7g"); };
    // JSON has no NaN: such a reading is written as null.
    const nlohmann::json j = {{"serial", serial}, {"time", Rounded(seconds, "%.3f")},
                              {"I1", g(m.I1)},    {"U1", g(m.U1)},
                              {"I2", g(m.I2)},    {"U2", g(m.U2)},
                              {"P", g(m.P)},      {"T", g(m.T)},
                              {"R", g(m.R)},      {"BATP", m.BATP},
                              {"BATN", m.BATN},   {"HEATER", g(m.HEATER)},
                              {"STATUS", m.STATUS}, {"BBERROR", m.BBERROR}};
    return j.dump() + "\n";
  }
  std::snprintf(line, sizeof line, "%.3f,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%u,%u,%.7g,0x%02X,%u\n", seconds,
                m.I1, m.U1, m.I2, m.U2, m.P, m.T, m.R, unsigned(m.BATP), unsigned(m.BATN), m.HEATER,
                unsigned(m.STATUS), unsigned(m.BBERROR));
  return several ? serial + "," + line : line;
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

  if (!c.opt.json) {
    c.io.out << (several ? "serial," : "") << "time,I1,U1,I2,U2,P,T,R,BATP,BATN,HEATER,STATUS,BBERROR\n"
             << std::flush;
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
      const std::string line = RecordLine(c, serial, several, (c.ctx.NowMs() - start) / 1000, m);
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
