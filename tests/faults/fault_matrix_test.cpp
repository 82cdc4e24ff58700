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
#include <gtest/gtest.h>

#include <cstdio>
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
#include <vector>

#include "app/core/prefdoc.h"
#include "app/core/preffile.h"
#include "library/device.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/environment.h"
#include "protocol/link.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "sim/bus.h"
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
         if (p.link.EnsureOpen()) p.session.ReadSettings(p.link.document());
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
         if (p.link.EnsureOpen()) p.session.ReadCalibration(p.link.document());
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
         std::string error;
         protocol::UnitDocument& doc = p.link.document();
         if (!app::LoadPref(r.pref, app::PrefKind::Pref, doc, &error)) return;
         app::SendHooks hooks;
         hooks.ensure_open = [&] { return p.link.EnsureOpen().ok(); };
         app::SendRestored(p.session, doc, app::PrefKind::Pref, hooks);
       }},
      {".pref save of what the unit holds", 2 * kReply + 2 * kReply + kProgramProfile.table_settle_ms + 6 * page_read,
       [](Rig& r) {
         Program p(r);
         if (!p.link.EnsureOpen()) return;
         protocol::UnitDocument& doc = p.link.document();
         p.session.ReadSettings(doc);
         p.session.ReadCalibration(doc);
         p.session.ReadTable(doc);
         std::string reason;
         app::SavePref(doc, r.pref, &reason);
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

      app::PrefData kept;
      EXPECT_TRUE(app::ReadPrefFile(pref, app::PrefKind::Pref, &kept, &error))
          << row << ": the user's file is no longer a complete preference file: " << error;
      // Only the save row writes the file; every other sequence leaves it byte for byte.
      if (std::string(seq.name).rfind(".pref save", 0) != 0) {
        EXPECT_EQ(ReadAll(pref), user_bytes) << row << ": a sequence that does not save changed the file";
      }
    }
  }
  std::printf("fault matrix: %zu sequences x %zu faults, longest bound %.0f ms\n", Sequences().size(),
              Faults().size(), longest);
}

}  // namespace
}  // namespace ox
