// monitor: the unit's measurement records as CSV (the columns of ordavex-monitor), its constants
// or its temperature table.
#include <cinttypes>
#include <cstdio>

#include "cli/command.h"
#include "protocol/commands.h"

namespace ox::cli {

int MonitorCommand(const Command& c, const MonitorArgs& a) {
  Unit unit(c.ctx);
  if (int rc = c.OpenUnit(unit)) return rc;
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
  if ((a.constants || a.table) && a.duration < 0) return kExitOk;

  c.io.out << "time,I1,U1,I2,U2,P,T,R,BATP,BATN,HEATER,STATUS,BBERROR\n";
  const double start = c.ctx.NowMs();
  while (!Interrupt() && (a.duration < 0 || c.ctx.NowMs() - start < a.duration * 1000)) {
    protocol::TMeasData m;
    if (!unit.session().ReadMeasurement(&m)) return c.Fail(protocol::kNoMeasurementText);
    std::snprintf(line, sizeof line, "%.3f,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%u,%u,%.7g,0x%02X,%u\n",
                  (c.ctx.NowMs() - start) / 1000, m.I1, m.U1, m.I2, m.U2, m.P, m.T, m.R, unsigned(m.BATP),
                  unsigned(m.BATN), m.HEATER, unsigned(m.STATUS), unsigned(m.BBERROR));
    c.io.out << line << std::flush;
  }
  return kExitOk;
}

}  // namespace ox::cli
