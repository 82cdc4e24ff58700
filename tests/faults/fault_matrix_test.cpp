// The fault matrix: every command sequence of the program and of the library, run against every
// fault the simulated bus can inflict, on a fresh bus each time. For each pair it checks that the
// sequence ends within its bound, that the unit's EEPROM holds either its old contents or the new
// ones the sequence meant to save (never a mix), and that the user's preference file is intact
// (the old bytes, or a complete new file). Crashes and memory errors are the sanitizer build's to
// catch: this test runs there too.
//
// Adding a row: append a Sequence to Sequences() (a subsystem's command sequence with its bound)
// or a Fault to Faults() (a scenario fragment for the unit's [device] section); the runner pairs
// every sequence with every fault.
//
// Three families below have checks of their own, each a table of faults: the firmware update
// (the unit always stays recoverable, and one more update brings the new image), the production
// run's Test #1 (never two units with one serial, never an unmarked register line without its
// unit, never a cut register) and the server exchange (nothing half-written locally or on the
// server).
//
// The calibration run has its own rows (CalibrationRuns() below): a sweep on the simulated unit
// and meter, driven as the calibration window drives it, with a meter fault, a unit fault and a
// user action. Its check is the unit's working constants: the ones read at the start or the fitted
// ones, never identity, never a number that is not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstring>
#include <random>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <array>
#include <chrono>
#include <vector>

#include "app/core/prefdoc.h"
#include "firmware/core/updater.h"
#include "platform/net/download.h"
#include "platform/net/ftp.h"
#include "production/core/baseconfig.h"
#include "production/core/register.h"
#include "tests/production/servers.h"
#include "tests/support/server_process.h"
#include "calibration/core/fit.h"
#include "calibration/core/readthread.h"
#include "calibration/core/sweepmodel.h"
#include "app/core/preffile.h"
#include "library/device.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/environment.h"
#include "protocol/link.h"
#include "ops/failure.h"
#include "ops/pressure.h"
#include "ops/unit.h"
#include "ops/writes.h"
#include "ui/core/numtext.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "sim/bus.h"
#include "sim/meter.h"
#include "sim/scenario.h"
#include "sim/sim.h"

namespace ox {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- what a sequence runs on --------------------------------------------------------------

// One bus, the context on it, and a private folder with the user's preference file.
struct Rig {
  Clock& clock;
  sim::Bus& bus;
  Context ctx;
  std::string pref;          // a valid .pref the user keeps
  sim::UnitMemory eeprom;    // the unit's EEPROM before the sequence
  sim::UnitMemory intended;  // what the EEPROM holds if the sequence's save went through
};

// The whole memory as bytes, for comparing two of them.
Bytes Image(const sim::UnitMemory& m) {
  Bytes out(1 + protocol::TLimitsData::kSize + protocol::TEEConstThread::kSize + protocol::kTableBytes);
  out[0] = m.options;
  std::uint8_t* p = out.data() + 1;
  protocol::EncodeLimits(m.limits, p);
  p += protocol::TLimitsData::kSize;
  protocol::EncodeConst(m.constants, p);
  p += protocol::TEEConstThread::kSize;
  protocol::EncodeTable(m.table, p);
  return out;
}

// New constants and table rows a sequence writes: every value differs from the shipped ones.
protocol::TEEConstThread NewConstants(const protocol::TEEConstThread& old) {
  protocol::TEEConstThread c = old;
  c.P_slope = old.P_slope * 1.5f + 0.25f;
  c.I_int[1] = old.I_int[1] + 0.125f;
  return c;
}
bool NewPage(int page, std::uint8_t* bytes) {
  for (std::size_t i = 0; i < protocol::kPageSize; ++i) bytes[i] = std::uint8_t(page * 31 + i * 3 + 1);
  return true;
}

// The program's side: its unit link and session, as the wizard's pages drive them.
struct Program {
  explicit Program(Rig& r) : link(r.ctx), session(r.ctx, link, protocol::kProgramProfile) {}
  protocol::UnitLink link;
  protocol::UnitSession session;
  protocol::UnitDocument doc;  // the window's document
};

// The library's side: its device, opened before the export and closed after it.
struct Library {
  explicit Library(Rig& r) : device(r.ctx) { device.Open(); }
  ~Library() { device.Close(); }
  library::Device device;
};

// ---- the table ----------------------------------------------------------------------------

struct Sequence {
  const char* name;
  // The documented bound on the scaled clock: the sum of the reply waits, pauses and stop waits
  // the sequence can run through.
  double bound_ms;
  std::function<void(Rig&)> run;
};

// Bounds of the library's rows include its open and close (each at most one stop wait).
constexpr double kLibOpenClose = 2 * library::kStopWaitMs;
constexpr double kLibReply = library::kReplyPolls * library::kReplyPollMs;
constexpr double kReply = protocol::kReplyWaitMs;

std::vector<Sequence> Sequences() {
  using protocol::kProgramProfile;
  const double page_read = kReply + kProgramProfile.page_read_pause_ms;
  const double table_write = kProgramProfile.table_write_lead_ms + 6 * kProgramProfile.page_write_pause_ms;
  const double gap = kProgramProfile.settings_gap_ms;
  const double settings_verified = 2 * (gap + gap + 2 * kReply);
  const double constants_verified = 2 * kReply;
  const double table_verified = table_write + 6 * page_read + 6 * kProgramProfile.page_write_pause_ms + 6 * page_read;
  return {
      // The configuration program (Parts of the wizard that talk to the unit).
      {"program discovery", protocol::kVersionWaitMs,
       [](Rig& r) {
         Program p(r);
         if (!p.link.GetFTDeviceCount()) return;
         const auto scan = protocol::FindUnit(r.ctx.bridge, protocol::kDiscoveryRule);
         if (!scan || scan->units.empty()) return;
         const int unit = scan->units.back();
         p.link.GetFTDeviceSerialNo(unit);
         if (!p.link.OpenWindowProfile(0)) return;
         p.link.ReadVersion();
         p.link.SetOpen(true);
       }},
      {"program GetData", 2 * kReply,
       [](Rig& r) {
         Program p(r);
         if (p.link.EnsureOpen()) p.session.ReadSettings(p.doc);
       }},
      {"program SetData", kProgramProfile.settings_gap_ms,
       [](Rig& r) {
         Program p(r);
         protocol::TLimitsData limits = r.eeprom.limits;
         limits.CH1_MAX_U = 5;
         if (p.link.EnsureOpen()) p.session.WriteSettings(limits, 0x03);
       }},
      {"program constants write and SaveEEPROM", kReply,
       [](Rig& r) {
         Program p(r);
         const auto c = NewConstants(r.eeprom.constants);
         r.intended.constants = c;
         if (p.link.EnsureOpen() && p.session.WriteConstants(c)) p.session.Save();
       }},
      {"program Reboot", 0,
       [](Rig& r) {
         Program p(r);
         if (p.link.EnsureOpen()) p.session.Reboot();
       }},
      {"program constants read", 2 * kReply + kProgramProfile.table_settle_ms,
       [](Rig& r) {
         Program p(r);
         if (p.link.EnsureOpen()) p.session.ReadCalibration(p.doc);
       }},
      {"program table read", 6 * page_read,
       [](Rig& r) {
         Program p(r);
         if (p.link.EnsureOpen()) p.session.ReadTable([](int, const std::uint8_t*) {});
       }},
      {"program table write", table_write,
       [](Rig& r) {
         Program p(r);
         if (p.link.EnsureOpen()) p.session.WriteTable(NewPage);
       }},
      // The real restore and save of the program, on the link's document.
      // Each part is read back, and what differs is written and read once more; a read-back that
      // does not come ends that part's check.
      {".pref restore", settings_verified + constants_verified + table_verified,
       [](Rig& r) {
         Program p(r);
         protocol::UnitDocument& doc = p.doc;
         if (!app::LoadPref(r.pref, app::PrefKind::Pref, doc)) return;
         if (p.link.EnsureOpen()) ops::SendRestored(p.session, doc, app::PrefKind::Pref);
       }},
      {".pref save of what the unit holds", 2 * kReply + 2 * kReply + kProgramProfile.table_settle_ms + 6 * page_read,
       [](Rig& r) {
         Program p(r);
         if (!p.link.EnsureOpen()) return;
         protocol::UnitDocument& doc = p.doc;
         p.session.ReadSettings(doc);
         p.session.ReadCalibration(doc);
         p.session.ReadTable(doc);
         app::SavePref(doc, r.pref);
       }},

      // The library, export by export.
      {"ox_GetEeConst", kLibOpenClose + kLibReply,
       [](Rig& r) {
         Library l(r);
         std::uint8_t c[library::kConstSize];
         l.device.GetEeConst(c);
       }},
      {"ox_PutEeConst and ox_SaveEeConst", kLibOpenClose + kLibReply,
       [](Rig& r) {
         Library l(r);
         const auto c = NewConstants(r.eeprom.constants);
         r.intended.constants = c;
         std::uint8_t bytes[library::kConstSize];
         protocol::EncodeConst(c, bytes);
         if (l.device.PutEeConst(bytes)) l.device.SaveEeConst();
       }},
      {"ox_GetData and ox_LVGetData", kLibOpenClose,
       [](Rig& r) {
         Library l(r);
         std::vector<std::uint8_t> records(library::kQueueRecords * library::kMeasSize);
         l.device.GetData(records.data(), false);
         l.device.GetData(records.data(), true);
       }},
      {"ox_PutData", kLibOpenClose,
       [](Rig& r) {
         Library l(r);
         std::uint8_t config[library::kConfigSize] = {};
         l.device.PutData(config);
       }},
      {"ox_PutEeTable", kLibOpenClose + 6 * library::kPagePauseMs,
       [](Rig& r) {
         Library l(r);
         std::uint8_t adc[200], temp[400];
         for (int page = 0; page < 6; ++page) NewPage(page, page < 2 ? adc + 100 * page : temp + 100 * (page - 2));
         l.device.PutEeTable(adc, temp);
       }},
      {"ox_GetEeTable", kLibOpenClose + 6 * kLibReply,
       [](Rig& r) {
         Library l(r);
         std::uint8_t adc[200], temp[400];
         l.device.GetEeTable(adc, temp);
       }},
      {"ox_Short, ox_Mode, ox_Value", kLibOpenClose + 3 * library::kCommandPauseMs,
       [](Rig& r) {
         Library l(r);
         l.device.Short(0, 1);
         l.device.Mode(1, 1);
         l.device.Value(2, 1.5f);
       }},
  };
}

struct Fault {
  const char* name;
  const char* scenario;  // keys added to the unit's [device] section
};

std::vector<Fault> Faults() {
  return {
      {"no fault", ""},
      {"unplug after 1 byte", "unplug_after_bytes = 1\n"},
      {"unplug after 45 bytes", "unplug_after_bytes = 45\n"},
      {"unplug after 300 bytes", "unplug_after_bytes = 300\n"},
      {"unplug after 2000 bytes", "unplug_after_bytes = 2000\n"},
      {"silence", "silent = 1\n"},
      {"garbage", "garbage_every = 7\n"},
      {"every 5th byte dropped", "drop_every = 5\n"},
      {"every 97th byte dropped", "drop_every = 97\n"},
      {"replies later than every bound", "reply_delay_ms = 6000\n"},
  };
}

// ---- the runner ---------------------------------------------------------------------------

double Scale() {
  const double f = ReadEnvironment().time_scale;
  return f != 1 ? f : 100;
}

// The scaled clock, counting the time the sequence's own thread asks to sleep or wait. That sum
// is what the sequence's logic spends, and it must stay within the documented bound however
// busy the machine is; the wall time only has to show that nothing hangs.
class MatrixClock final : public Clock {
 public:
  explicit MatrixClock(double scale) : inner_(scale) {}
  double NowMs() override { return inner_.NowMs(); }
  void SleepMs(double ms) override {
    Count(ms);
    inner_.SleepMs(ms);
  }
  double ToRealMs(double ms) override { return inner_.ToRealMs(ms); }
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double ms) override {
    Count(ms);
    inner_.WaitFor(cv, lock, ms);
  }
  // Starts counting for the calling thread; returns what was counted before.
  double Restart() {
    std::lock_guard l(m_);
    runner_ = std::this_thread::get_id();
    return std::exchange(asked_, 0.0);
  }

 private:
  void Count(double ms) {
    if (ms <= 0) return;
    std::lock_guard l(m_);
    if (std::this_thread::get_id() == runner_) asked_ += ms;
  }
  ScaledClock inner_;
  std::mutex m_;
  std::thread::id runner_;
  double asked_ = 0;
};

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ordavex-faults-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string dir_;
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FaultMatrix, EverySequenceUnderEveryFaultEndsInTimeAndLosesNothing) {
  MatrixClock clock(Scale());
  // A sequence's waits are counted in steps: a reply poll's last sleep may pass its bound by one.
  constexpr double kStepMs = 10;
  // A hang is a wall time far past the bound, however loaded the machine.
  const double hang_ms = 2000 / clock.ToRealMs(1);
  const sim::UnitMemory shipped = sim::DefaultMemory();

  // The user's file: the shipped memory as a .pref.
  protocol::UnitDocument user;
  user.options = shipped.options;
  user.limits = shipped.limits;
  user.constants = shipped.constants;
  for (int row = 0; row < protocol::kTableRows; ++row) {
    user.table.adc[row] = shipped.table.adc[row];
    user.table.temp[row] = shipped.table.temp[row];
  }
  user.has_settings = user.has_constants = user.has_table = true;
  const Bytes user_bytes = app::EncodePref(app::PrefOfDocument(user));
  const std::string pref = dir_ + "/unit.pref";

  double longest = 0;
  for (const Sequence& seq : Sequences()) {
    for (const Fault& fault : Faults()) {
      const std::string row = std::string(seq.name) + " / " + fault.name;
      {
        std::ofstream out(pref, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(user_bytes.data()), std::streamsize(user_bytes.size()));
      }
      sim::Scenario scenario;
      std::string error;
      ASSERT_TRUE(sim::ParseScenario(std::string("[device]\nkind = unit\n") + fault.scenario, &scenario, &error))
          << row << ": " << error;
      sim::Bus bus(clock, scenario);
      sim::UnitSnapshot before;
      ASSERT_TRUE(sim::GetUnit(bus, 0, &before)) << row;
      Rig rig{clock, bus, Context{&clock, d2xx::Bridge(&bus), {}}, pref, before.eeprom, before.eeprom};

      const double start = clock.NowMs();
      clock.Restart();
      seq.run(rig);
      const double waited = clock.Restart();
      const double took = clock.NowMs() - start;
      longest = std::max(longest, seq.bound_ms);
      EXPECT_LE(waited, seq.bound_ms + kStepMs) << row << ": waits past the bound of " << seq.bound_ms << " ms";
      EXPECT_LE(took, 3 * seq.bound_ms + hang_ms) << row << ": wall time far past the bound of " << seq.bound_ms << " ms";

      sim::UnitSnapshot after;
      ASSERT_TRUE(sim::GetUnit(bus, 0, &after)) << row;
      const Bytes eeprom = Image(after.eeprom);
      EXPECT_TRUE(eeprom == Image(rig.eeprom) || eeprom == Image(rig.intended))
          << row << ": the EEPROM is neither the old nor the new contents";

      const auto kept = app::ReadPrefFile(pref, app::PrefKind::Pref);
      EXPECT_TRUE(kept) << row << ": the user's file is no longer a complete preference file: " << kept.reason();
      // Only the save row writes the file; every other sequence leaves it byte for byte.
      if (std::string(seq.name).rfind(".pref save", 0) != 0) {
        EXPECT_EQ(ReadAll(pref), user_bytes) << row << ": a sequence that does not save changed the file";
      }
    }
  }
  std::printf("fault matrix: %zu sequences x %zu faults, longest bound %.0f ms\n", Sequences().size(),
              Faults().size(), longest);
}


// ---- the unit operations: what the user is told is what the unit holds ----------------------

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Which of the table's six pages the unit holds as `table` has them.
std::array<bool, protocol::kTablePages> PagesHeld(const sim::UnitSnapshot& u, const protocol::TableData& table) {
  std::array<bool, protocol::kTablePages> held{};
  for (int page = 0; page < protocol::kTablePages; ++page) {
    bool same = true;
    if (page < 2) {
      for (int r = 50 * page; r < 50 * page + 50; ++r)
        same = same && u.working.table.adc[std::size_t(r)] == std::uint16_t(table.adc[std::size_t(r)]);
    } else {
      for (int r = 25 * (page - 2); r < 25 * (page - 2) + 25; ++r)
        same = same && SameFloat(u.working.table.temp[std::size_t(r)], table.temp[std::size_t(r)]);
    }
    held[std::size_t(page)] = same;
  }
  return held;
}

// The wizard's and the command line's writes through the one layer, under the faults users
// meet: each row checks the unit's limits, constants and table against what the user was told.
TEST_F(FaultMatrix, UnitOperationsTellTheUserWhatTheUnitHolds) {
  // A gentler scale than the other rows: the rows that must succeed wait for real replies, and a
  // loaded machine must not push one past its bound.
  MatrixClock clock(std::min(Scale(), 20.0));
  struct Row {
    std::string name;
    std::string scenario;
    bool succeeds;  // every operation must succeed (the unit is slow or wrong once, not gone)
  };
  std::vector<Row> rows = {
      {"no fault", "", true},
      {"slow unit", "reply_delay_ms = 1500\n", true},
      {"constants request unanswered", "mute = 0x43\n", false},
      {"limits request unanswered", "mute = 0x4C\n", false},
      {"table page request unanswered", "mute = 0x74\n", false},
      {"limits corrupted once", "flip_host = 0x6C, 0\n", true},
      {"constants corrupted every time", "flip_host = 0x63, 11, 0, 0x80\n", false},  // I_int[0]'s sign
      {"a table page corrupted every time", "flip_host = 0x54, 9, 0, 0x40\n", false},
  };
  // An unplug at each step: the unit streams its measurements all the while (about 1050 bytes in
  // each half-second pause of the table write), so the cuts run through the reads, the earlier
  // writes, each page of the table and its read-back.
  for (int cut = 1000; cut <= 14000; cut += 500)
    rows.push_back({"unplug after " + std::to_string(cut) + " bytes", "unplug_after_bytes = " + std::to_string(cut) + "\n", false});

  int partly = 0;  // rows whose table write stopped between its pages
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("[device]\nkind = unit\n" + row.scenario, &scenario, &error)) << error;
    sim::Bus bus(clock, scenario);
    const Context ctx{&clock, d2xx::Bridge(&bus), {}};
    sim::UnitSnapshot before;
    ASSERT_TRUE(sim::GetUnit(bus, 0, &before));
    const auto now = [&] {
      sim::UnitSnapshot u;
      if (!sim::GetUnit(bus, 0, &u)) u = before;  // unplugged: the memory is gone with it
      return u;
    };
    ops::Unit unit(ctx);
    ASSERT_TRUE(unit.Open("").ok());
    protocol::UnitDocument& doc = unit.doc();
    int told_ok = 0;
    std::string told;  // the failures, for the report of a row that must succeed

    // The settings page: GetData, a limit typed, SetData.
    if (ops::ReadSettings(unit.session(), doc)) {
      doc.limits.CH1_MAX_U = 99.99f;
      const auto r = ops::SendSettings(unit.session(), doc);
      const sim::UnitSnapshot u = now();
      told += r.reason() + " ";
      if (r) {
        ++told_ok;
        EXPECT_TRUE(std::memcmp(&u.working.limits, &doc.limits, sizeof doc.limits) == 0);
      } else {
        EXPECT_TRUE(std::memcmp(&u.working.limits, &doc.limits, sizeof doc.limits) == 0 ||
                    std::memcmp(&u.working.limits, &before.working.limits, sizeof doc.limits) == 0)
            << r.reason();
      }
    } else {
      const sim::UnitSnapshot u = now();
      EXPECT_TRUE(std::memcmp(&u.working.limits, &before.working.limits, sizeof doc.limits) == 0);
    }

    // `set U_slope1` with a value whose frame must move.
    const float wanted = 0.3100012242794037f;
    if (ops::ReadConstants(unit.session(), doc)) {
      doc.constants.U_slope[0] = wanted;
      const auto r = ops::WriteConstantsVerified(unit.session(), doc);
      const sim::UnitSnapshot u = now();
      told += r.reason() + " ";
      const protocol::TEEConstThread sent = protocol::ConstantsToSend(doc.constants);
      if (r) {
        ++told_ok;
        EXPECT_TRUE(std::memcmp(&u.working.constants, &*r, sizeof sent) == 0);
        EXPECT_TRUE(SameFloat(u.working.constants.U_slope[0], doc.constants.U_slope[0]));
      } else if (r.reason().starts_with("Verification failed: the unit holds ")) {
        // The field named holds what the sentence says.
        EXPECT_NE(r.reason().find("Channel1 I_intercept"), std::string::npos) << r.reason();
        EXPECT_NE(r.reason().find("holds " + app::FormatSingle(u.working.constants.I_int[0], '.') + " for"),
                  std::string::npos)
            << r.reason();
      } else {
        EXPECT_TRUE(std::memcmp(&u.working.constants, &sent, sizeof sent) == 0 ||
                    std::memcmp(&u.working.constants, &before.working.constants, sizeof sent) == 0)
            << r.reason();
      }
    } else {
      // Constants nobody read never go: the unit keeps its own.
      doc.constants.U_slope[0] = wanted;
      const auto r = ops::WriteConstantsVerified(unit.session(), doc);
      EXPECT_EQ(r.code(), ops::kWriteRefused) << r.reason();
      const sim::UnitSnapshot u = now();
      EXPECT_TRUE(std::memcmp(&u.working.constants, &before.working.constants, sizeof doc.constants) == 0);
    }

    // The calibration page's table.
    const bool read = ops::ReadTable(unit.session(), doc).ok();
    for (int r = 0; r < protocol::kTableRows; ++r) {
      doc.table.adc[std::size_t(r)] += 3;
      doc.table.temp[std::size_t(r)] += 0.5f;
    }
    const auto t = ops::WriteTableVerified(unit.session(), doc);
    const auto held = PagesHeld(now(), doc.table);
    told += t.reason();
    if (!read) {
      EXPECT_EQ(t.code(), ops::kWriteRefused) << t.reason();
    } else if (t) {
      ++told_ok;
      for (bool h : held) EXPECT_TRUE(h);
    } else {
      const std::string& why = t.reason();
      const auto at = why.find("now holds pages 1 to ");
      if (at != std::string::npos) {
        const int k = std::stoi(why.substr(at + 21));
        ++partly;
        for (int page = 0; page < protocol::kTablePages; ++page)
          EXPECT_EQ(held[std::size_t(page)], page < k) << why << " page " << page;
      } else if (why.find("still holds its old table") != std::string::npos) {
        for (bool h : held) EXPECT_FALSE(h) << why;
      }
    }

    // The pressure page's raw code: measured only once the identity pressure constants went; a
    // failure leaves the unit holding those or its own.
    const protocol::TEEConstThread own = now().working.constants;
    const auto code = ops::ReadRawPressure(unit.session(), doc);
    const sim::UnitSnapshot u = now();
    const bool identity = u.working.constants.P_slope == 1.0f && u.working.constants.P_int == 0.0f;
    told += code.reason();
    if (code) {
      ++told_ok;
      EXPECT_TRUE(identity);
      EXPECT_TRUE(std::isfinite(*code));
    } else {
      EXPECT_TRUE(identity || (SameFloat(u.working.constants.P_slope, own.P_slope) &&
                               SameFloat(u.working.constants.P_int, own.P_int)))
          << code.reason();
    }
    if (row.succeeds) EXPECT_EQ(told_ok, 4) << told;
  }
  EXPECT_GT(partly, 0);
}

// ---- the firmware update -------------------------------------------------------------------

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct QuietView final : firmware::UpdateView {
  std::string text, file;
  int boxes = 0;
  void SetText(const std::string& t) override { text = t; }
  void Append(const std::string& t) override { text += t; }
  void SetProgress(int) override {}
  bool ChooseFile(std::string* path) override {
    *path = file;
    return true;
  }
  void Report(const Result<>& r) override { boxes += int(r.notes().size()) + (r ? 0 : 1); }
};

// Cut at each phase and inside a fill, a silent unit, fills whose sums keep coming back wrong: the
// unit keeps its bootloader (or its untouched application), and with the fault gone one more
// update brings it to the new image.
TEST_F(FaultMatrix, FirmwareUpdateAlwaysLeavesARecoverableUnit) {
  // The bootloader's capture answers within a few real milliseconds at most at a scale this
  // high; beyond it a loaded machine's scheduling alone can make a probe miss its bound.
  MatrixClock clock(std::min(Scale(), 20.0));
  const struct {
    const char* name;
    const char* scenario;
    bool replug;  // the fault ends by plugging the cable back in
  } faults[] = {
      {"unplug in the capture", "unplug_after_bytes = 6\n", true},
      {"unplug in the erase", "unplug_after_bytes = 150\n", true},
      {"unplug inside the first fill", "unplug_after_bytes = 290\n", true},
      {"unplug at a page write", "unplug_after_bytes = 1059\n", true},
      {"unplug inside a later fill", "unplug_after_bytes = 3000\n", true},
      {"silence", "silent = 1\n", false},
      {"wrong fill sums", "bad_fills = 3\n", false},
  };
  QuietView probe;
  const std::string image = OX_SAMPLE_APPLICATION;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(std::string("[device]\nkind = unit\n") + f.scenario, &scenario, &error)) << error;
    sim::Bus bus(clock, scenario);
    Context ctx{&clock, d2xx::Bridge(&bus), {}};
    sim::Flash before;
    ASSERT_TRUE(sim::GetFlash(bus, 0, &before));
    protocol::UnitLink link(ctx);
    QuietView view;
    view.file = image;
    const bool ok = firmware::RunUpdate(ctx, link, {1, "", "test"}, view);
    EXPECT_LE(view.boxes, 2) << view.text;
    sim::UnitSnapshot unit;
    sim::Flash flash;
    ASSERT_TRUE(sim::GetUnit(bus, 0, &unit));
    ASSERT_TRUE(sim::GetFlash(bus, 0, &flash));
    // Recoverable: the bootloader is whole, and the application is either untouched or the
    // bootloader is what runs (it waits for the next update).
    EXPECT_TRUE(std::equal(before.bytes.begin() + 0xF800, before.bytes.end(), flash.bytes.begin() + 0xF800));
    if (!ok && flash.bytes != before.bytes) EXPECT_NE(unit.runs, sim::FlashRuns::Application) << view.text;
    if (f.replug) {
      link.CloseUnitLink();
      ASSERT_TRUE(sim::Replug(bus, 0));
      QuietView again;
      again.file = image;
      EXPECT_TRUE(firmware::RunUpdate(ctx, link, {1, "", "test"}, again)) << view.text << " | " << again.text;
    } else if (!ok) {
      EXPECT_EQ(view.text.find("Erase...  Program...  Reboot"), std::string::npos);
    }
    link.CloseUnitLink();
  }
}

// ---- the production run: Test #1 against the register ---------------------------------------

// Every serial of the form ZAZOR0n on the bus, added to the units made so far (`serials`), and the
// register's lines: no serial on two units, none of them missing from the register, the old register kept whole at the front, and
// every new line that is not marked reserved belonging to a bridge on the bus.
void CheckRegister(sim::Bus& bus, const std::string& old_register, const std::string& now, const std::string& row,
                   std::vector<std::string>& serials) {
  EXPECT_EQ(now.rfind(old_register, 0), 0u) << row << ": the register lost its old lines: " << now;
  for (int i = 0; i < sim::DeviceCount(bus); ++i) {
    char text[d2xx::kListTextSize] = {};
    Context probe{nullptr, d2xx::Bridge(&bus), {}};
    if (probe.bridge.ListDevices(d2xx::ListIndexArg(std::uint32_t(i)), text,
                                 d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER) != d2xx::FT_OK)
      continue;
    if (std::string(text).rfind("ZAZOR", 0) != 0) continue;
    EXPECT_EQ(std::count(serials.begin(), serials.end(), text), 0) << row << ": two units with " << text;
    serials.push_back(text);
    EXPECT_TRUE(production::FindSerial(now, text).found) << row << ": " << text << " is not in the register";
  }
  std::size_t at = old_register.size();
  while (at < now.size()) {
    const std::size_t begin = at + 2, end = std::min(now.find("\r\n", begin), now.size());
    const std::string line = now.substr(begin, end - begin);
    at = end;
    const bool reserved = line.size() > 9 && line.substr(line.size() - 9) == " reserved";
    const std::string serial = line.substr(0, line.find(' '));
    if (!reserved)
      EXPECT_NE(std::find(serials.begin(), serials.end(), serial), serials.end())
          << row << ": the line of " << serial << " has no unit";
  }
}

TEST_F(FaultMatrix, ProductionNeverGivesOneSerialTwice) {
  MatrixClock clock(Scale());
  production::testing::Servers servers;
  ASSERT_TRUE(servers.ok()) << servers.error();
  const std::string old_register = production::testing::kOldRegister;
  const struct {
    const char* name;
    const char* bridge;     // keys of the blank bridge
    const char* password;   // nullptr: the right one
    bool second_run;        // a second blank bridge follows
  } faults[] = {
      {"no fault", "", nullptr, true},
      {"FTP refused at login", "", "wrong", true},
      {"bridge that never returns", "returns_after_cycle = 0\n", nullptr, true},
      {"bridge unplugged while programmed", "unplug_after_bytes = 1\n", nullptr, false},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    net::testing::WriteAll(servers.Register(), old_register);
    std::vector<std::string> units;  // the serials of the units made, on the bus or gone
    for (int run = 0; run < (f.second_run ? 2 : 1); ++run) {
      sim::Scenario scenario;
      std::string error;
      const std::string keys = "[device]\nkind = bridge\nserial = A9XK3L0P\n" + std::string(run == 0 ? f.bridge : "");
      ASSERT_TRUE(sim::ParseScenario(keys, &scenario, &error)) << error;
      sim::Bus bus(clock, scenario);
      Context ctx{&clock, d2xx::Bridge(&bus), {}};
      protocol::UnitLink link(ctx);
      production::ProductionLog log{[](const std::string&) {}};
      production::RegisterServer server = servers.Server(f.password ? f.password : production::testing::kPassword);
      production::BaseConfig config(ctx, link, log, server);
      config.TestFTDI();
      CheckRegister(bus, old_register, ReadText(servers.Register().string()), f.name, units);
    }
  }
}

// ---- the server exchange ------------------------------------------------------------------

// A calibration file downloaded from a faulty web server, or uploaded to an FTP server that
// refuses or is cut off: the local folder holds the old file or the whole new one, and so does
// the server.
TEST_F(FaultMatrix, ServerExchangeLeavesNothingHalfWritten) {
  MatrixClock clock(Scale());
  Context ctx{&clock, {}, {}};
  net::testing::ScratchDir site;
  fs::create_directories(site.path() / "Calibr");
  const std::string file(8000, 'p');  // a slow server's pace (4 KB/s) sends it in 2 s
  net::testing::WriteAll(site.path() / "Calibr" / "FT5QX2AB_2015_12_01_09_05.pref", file);
  const struct {
    const char* name;
    const char* mode;  // the web server's
  } http_faults[] = {{"HTTP 404", nullptr}, {"HTTP 500", "500"}, {"truncated", "cut"}, {"stalled", "stall"},
                     {"huge", nullptr}, {"slow but whole", "slow"}};
  for (const auto& f : http_faults) {
    SCOPED_TRACE(f.name);
    net::testing::ServerProcess http;
    std::vector<std::string> args = {OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site.path().string()};
    if (f.mode) args.push_back(f.mode);
    std::string error;
    ASSERT_TRUE(http.Start(args, 15000, &error)) << error;
    const std::string name = std::string(f.name) == "HTTP 404" ? "none.pref" : "FT5QX2AB_2015_12_01_09_05.pref";
    const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/Calibr/" + name;
    const std::string local = dir_ + "/kept.pref";
    net::testing::WriteAll(local, "the old file");
    net::TransferOptions o;
    const std::size_t limit = std::string(f.name) == "huge" ? 1000 : 1 << 20;
    const Result<> got = net::DownloadToFile(ctx, url, local, limit, o);
    const bool ok = got.ok();
    EXPECT_EQ(ok, std::string(f.name) == "slow but whole") << got.reason();
    EXPECT_EQ(ReadText(local), ok ? file : "the old file");
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir_)) entries += e.path() != fs::path(local);
    EXPECT_EQ(entries, 0) << "nothing beside the file";
  }

  fs::create_directories(site.path() / "public_html" / "Calibr");
  const fs::path remote = site.path() / "public_html" / "Calibr" / "FT5QX2AB.pref";
  net::testing::WriteAll(remote, "the old file");
  const struct {
    const char* name;
    const char* password;
    const char* folder;
    const char* read_limit;  // the server's upload speed; nullptr: full
    double cap_ms;
    const char* perm = nullptr;  // the account's permissions; nullptr: all
  } ftp_faults[] = {
      {"FTP refused at login", "wrong", "/public_html/Calibr/", nullptr, 600000},
      {"FTP refused at the folder", "pw", "/public_html/NoSuch/", nullptr, 600000},
      {"FTP cut mid-upload", "pw", "/public_html/Calibr/", "2000", 0},
      // The whole upload arrived and only its rename was refused: its temporary file is removed
      // from the folder it was stored in.
      {"FTP rename refused", "pw", "/public_html/Calibr/", nullptr, 600000, "elradmwMT"},
      {"no fault", "pw", "/public_html/Calibr/", nullptr, 600000},
  };
  for (const auto& f : ftp_faults) {
    SCOPED_TRACE(f.name);
    if (f.read_limit) setenv("OX_FTP_READ_LIMIT", f.read_limit, 1);
    if (f.perm) setenv("OX_FTP_PERM", f.perm, 1);
    net::testing::ServerProcess ftp;
    std::string error;
    ASSERT_TRUE(ftp.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "ftp", site.path().string(), "lab", "pw"}, 15000, &error))
        << error;
    unsetenv("OX_FTP_READ_LIMIT");
    unsetenv("OX_FTP_PERM");
    net::TransferOptions o;
    // The cut: a cap of one real second on an upload that takes four.
    o.total_timeout_ms = f.cap_ms > 0 ? f.cap_ms : 1000 / clock.ToRealMs(1);
    const auto r = net::UploadBytes(ctx, {"127.0.0.1:" + std::to_string(ftp.port()), "lab", f.password}, f.folder,
                                    "FT5QX2AB.pref", file, o);
    EXPECT_EQ(r.ok(), std::string(f.name) == "no fault") << r.reason();
    EXPECT_EQ(ReadText(remote.string()), r.ok() ? file : "the old file");
    int entries = 0;
    std::string beside;
    for (const auto& e : fs::directory_iterator(remote.parent_path())) {
      // A cut upload may leave its temporary file when the server is not ready to delete it yet;
      // it is a hidden name no listing of a unit's files holds, never the file itself.
      const std::string n = e.path().filename().string();
      const bool temporary = n.rfind(".upload-", 0) == 0 && !r.ok() && f.read_limit;
      entries += e.path() != remote && !temporary;
      if (e.path() != remote) beside += n + " ";
    }
    EXPECT_EQ(entries, 0) << "nothing beside the remote file: " << beside << r.reason();
    for (const auto& e : fs::directory_iterator(remote.parent_path()))
      if (e.path() != remote) fs::remove(e.path());
  }
}

// ---- the calibration run ------------------------------------------------------------------

struct MeterFault {
  const char* name;
  sim::MeterFaults faults;
  const char* identity;
};

std::vector<MeterFault> MeterFaultRows() {
  return {
      {"meter well", {}, sim::kHewlettIdentity},
      {"meter silent", {.silent = true}, sim::kHewlettIdentity},
      {"meter garbage every 3rd reply", {.garbage_every = 3}, sim::kHewlettIdentity},
      {"meter hangs up mid-sweep", {.hang_up_after = 7}, sim::kHewlettIdentity},
      {"meter without identity", {}, ""},
  };
}

// The unit faults of Faults() the calibration rows run against.
std::vector<Fault> CalibrationUnitFaults() {
  std::vector<Fault> out;
  for (const Fault& f : Faults()) {
    const std::string name = f.name;
    if (name == "no fault" || name == "unplug after 2000 bytes" || name == "silence" ||
        name == "every 97th byte dropped")
      out.push_back(f);
  }
  return out;
}

enum class UserAction { kNone, kStopAtRandom, kCloseDuringSweep };
const char* ActionName(UserAction a) {
  switch (a) {
    case UserAction::kNone: return "runs to its end";
    case UserAction::kStopAtRandom: return "Stop at a random point";
    case UserAction::kCloseDuringSweep: return "Close during the sweep";
  }
  return "";
}

constexpr int kCalibrationPoints = 10;
// The run's bound on the scaled clock: the meter's identity, the unit's two records and its
// constants, the start pause, every point's two pauses with its meter and unit waits, the
// restore or the calculated write.
constexpr double kCalibrationBound =
    calibration::kComReplyBoundMs + 3 * calibration::kWaitFrameBoundMs + 500 +
    kCalibrationPoints * (200 + calibration::kComReplyBoundMs + calibration::kWaitFrameBoundMs) + kReply;

TEST_F(FaultMatrix, CalibrationRunsEndIdleAndLeaveTheUnitsOwnOrFittedConstants) {
  MatrixClock clock(Scale());
  const double hang_ms = 2000 / clock.ToRealMs(1);
  const calibration::CalKind& kind = *calibration::KindOfTag(2);  // channel 2 voltage
  const std::vector<MeterFault> meters = MeterFaultRows();
  const std::vector<Fault> units = CalibrationUnitFaults();
  ASSERT_EQ(units.size(), 4u);
  // Every meter fault meets every unit fault; the user action turns with them (row i, column j
  // takes action (i + j) mod 3), so each action meets every meter fault and every unit fault
  // without running the whole product.
  std::mt19937 rng(0xCA11B);
  int rows = 0;
  for (std::size_t i = 0; i < meters.size(); ++i) {
    for (std::size_t j = 0; j < units.size(); ++j) {
      const UserAction action = UserAction((i + j) % 3);
      const MeterFault& mf = meters[i];
      const std::string row = std::string("calibration / ") + mf.name + " / " + units[j].name + " / " + ActionName(action);
      sim::Scenario scenario;
      std::string error;
      ASSERT_TRUE(sim::ParseScenario(std::string("[device]\nkind = unit\n") + units[j].scenario, &scenario, &error))
          << row << ": " << error;
      sim::Bus bus(clock, scenario);
      sim::UnitSnapshot before;
      ASSERT_TRUE(sim::GetUnit(bus, 0, &before)) << row;
      sim::SimMeter meter(bus);
      ASSERT_TRUE(meter.StartPty(&error)) << row << ": " << error;
      meter.SetIdentity(mf.identity);
      meter.SetFaults(mf.faults);
      const Context ctx{&clock, d2xx::Bridge(&bus), {}};
      const int stop_at = std::uniform_int_distribution<int>(1, kCalibrationPoints - 1)(rng);

      // The window's side: its sweep model, its Calc flag (cleared by Stop and by Close), its
      // PostCalculate decision and, after the worker has ended, its Calculate.
      calibration::SweepModel sweep;
      sweep.SetFilter(calibration::FilterOfKind(kind));
      bool calc = true, ended = false, will_calculate = false;
      calibration::ReadThreadHooks hooks;
      calibration::TReadThread* self = nullptr;
      hooks.report = [&] {
        if (action == UserAction::kStopAtRandom && self->count == stop_at) calc = false, self->Terminate();
        if (action == UserAction::kCloseDuringSweep && self->count == 2) calc = false, self->Terminate();
      };
      hooks.post_calculate = [&] { will_calculate = calibration::DecideCalculation(*self, sweep, kind, calc); };
      hooks.ended = [&] { ended = true; };
      const double start = clock.NowMs();
      protocol::TEEConstThread fitted{};
      bool have_fitted = false;
      {
        calibration::TReadThread t(ctx, hooks);
        self = &t;
        t.Mode = kind.mode;
        t.detector = std::uint8_t(kind.detector);
        t.MaxVal = kind.max_val;
        t.Points = kCalibrationPoints;
        t.Sweep = &sweep;
        t.DeviceMode = calibration::MeterInterface::Com;
        t.FPortName = meter.PtyPath();
        t.UnitIndex = protocol::FirstUnit(ctx.bridge);
        t.Start();
        while (!t.Finished() && clock.NowMs() - start < 3 * kCalibrationBound + hang_ms)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(t.Finished()) << row << ": the run did not end";
        t.WaitFor();
        if (will_calculate) {
          Rig rig{clock, bus, ctx, {}, before.eeprom, before.eeprom};
          Program p(rig);
          fitted = t.StartConstants();
          calibration::SetKindConstants(fitted, kind, *sweep.Fit());
          // The front end's verified write of the fit; one that fails puts the start constants
          // back, as the calibration run does.
          protocol::UnitDocument doc;
          doc.constants = fitted;
          doc.has_constants = true;
          doc.constants_origin = protocol::UnitDocument::Origin::kUnit;
          have_fitted = p.link.EnsureOpen().ok() && ops::WriteConstantsVerified(p.session, doc).ok();
          if (!have_fitted) {
            if (p.link.EnsureOpen()) calibration::PutBackConstants(p.session, t.StartConstants());
          }
        }
      }
      ++rows;
      const double took = clock.NowMs() - start;
      EXPECT_TRUE(ended) << row << ": the worker did not hand over its end";
      EXPECT_LE(took, 3 * kCalibrationBound + hang_ms) << row << ": past the bound of " << kCalibrationBound << " ms";

      sim::UnitSnapshot after;
      ASSERT_TRUE(sim::GetUnit(bus, 0, &after)) << row;
      // The EEPROM is never written by a calibration run.
      EXPECT_TRUE(Image(after.eeprom) == Image(before.eeprom)) << row << ": the EEPROM changed";
      // A unit that left the bus restarts from that EEPROM; one still there holds the constants
      // of its start or the fitted ones.
      if (protocol::FirstUnit(ctx.bridge) < 0) continue;
      auto four = [&](protocol::TEEConstThread c) {
        const auto m = calibration::KindMembers(c, kind);
        return std::array<float, 4>{*m[0], *m[1], *m[2], *m[3]};
      };
      const std::array<float, 4> now = four(after.working.constants);
      for (float v : now) EXPECT_TRUE(std::isfinite(v)) << row << ": a constant is not finite";
      EXPECT_FALSE(now[0] == 1.0f && now[1] == 0.0f) << row << ": identity left in the unit";
      EXPECT_FALSE(now[2] == 1.0f && now[3] == 0.0f) << row << ": identity DAC constants left in the unit";
      const bool old = now == four(before.working.constants);
      const bool fit = have_fitted && now == four(protocol::ConstantsToSend(fitted));
      EXPECT_TRUE(old || fit) << row << ": neither the start constants nor the fitted ones";
    }
  }
  std::printf("fault matrix: %d calibration runs (%zu meter faults x %zu unit faults, actions in turn)\n", rows,
              meters.size(), units.size());
}

}  // namespace
}  // namespace ox
