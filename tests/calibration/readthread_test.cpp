// TReadThread on the simulated unit and meter (COM path over a pseudo-terminal): what each point
// sends and reports, how a run ends (by itself, stopped during a point, a silent unit), and the
// frame wait on a scripted bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "calibration/core/readthread.h"
#include "platform/clock.h"
#include "protocol/frame.h"
#include "sim/bus.h"
#include "sim/meter.h"
#include "sim/sim.h"
#include "tests/support/scripted_backend.h"

namespace ox::calibration {
namespace {

struct Point {
  int count;
  float dac, adc, agilent;
  std::uint8_t status;  // the unit's STATUS bits 0..6 when the point was reported
};

class ReadThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(meter.StartPty(&error)) << error;
    ctx.clock = &clock;
    ctx.bridge = d2xx::Bridge(&bus);
    Quiet();
  }

  // Loads a scenario and takes the noise out of its units. A set-value record whose raw check
  // byte happens to be the start byte is lost on the unit; with steady readings every record of
  // a run is the same each time, so a case either always passes or always fails.
  void Load(const std::string& scenario) {
    ASSERT_TRUE(sim::LoadScenarioText(bus, scenario));
    Quiet();
  }
  void Quiet() {
    for (int i = 0; i < sim::DeviceCount(bus); ++i) {
      sim::TrueModel t;
      if (!sim::GetTrueModel(bus, i, &t)) continue;
      for (sim::Channel* c : {&t.adc_i[0], &t.adc_i[1], &t.adc_u[0], &t.adc_u[1], &t.dac_i[0], &t.dac_i[1],
                              &t.dac_u[0], &t.dac_u[1], &t.adc_heater, &t.dac_heater, &t.adc_pressure, &t.adc_sensor})
        c->noise = 0;
      sim::SetTrueModel(bus, i, t);
    }
  }

  // A run to its end; `on_point` may stop it.
  void Run(TMode mode, int detector, float max_val, int points, std::function<void(TReadThread&)> on_point = {}) {
    ReadThreadHooks hooks;
    TReadThread* self = nullptr;
    hooks.report = [&] {
      sim::UnitSnapshot snap;
      sim::GetUnit(bus, unit_index, &snap);
      reports.push_back({self->count, self->DAC, self->ADC, self->Agilent, std::uint8_t(snap.status & 0x7F)});
      // The point is in the sweep model before its report.
      EXPECT_EQ(sweep.size(), std::size_t(self->count));
      if (on_point) on_point(*self);
    };
    hooks.post_calculate = [&] {
      post_calculate_at = int(reports.size());
      link_open_at_post = self->F_Init;
      fault = self->Fault();
      self->WillCalculate = will_calculate;
    };
    hooks.show_box = [&](const std::string& caption, const std::string& text) { boxes.push_back(caption + "|" + text); };
    hooks.ended = [&] { ended = true; };
    TReadThread t(ctx, hooks);
    self = &t;
    t.Mode = mode;
    t.detector = std::uint8_t(detector);
    t.MaxVal = max_val;
    t.Points = points;
    sweep.Clear();
    t.Sweep = &sweep;
    t.DeviceMode = MeterInterface::Com;
    t.FPortName = meter.PtyPath();
    t.UnitIndex = protocol::FirstUnit(ctx.bridge);
    t.Start();
    while (!t.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.WaitFor();
    link_open_after = t.F_Init;
    left = t.LeftInUnit();
    start_constants = t.StartConstants();
  }

  ScaledClock clock{50};
  sim::Bus bus{clock};
  sim::SimMeter meter{bus};
  Context ctx;
  int unit_index = 0;
  std::vector<Point> reports;
  SweepModel sweep;  // what the per-point reports filled
  std::vector<std::string> boxes;
  int post_calculate_at = -1;
  bool link_open_at_post = false, link_open_after = true, ended = false;
  std::string fault;
  bool will_calculate = true;  // what the window's PostCalculate answers
  TReadThread::UnitConstants left = TReadThread::UnitConstants::kUntouched;
  protocol::TEEConstThread start_constants;
};

TEST_F(ReadThreadTest, VoltageSweepSendsRoundedSetValuesAndReadsBothSides) {
  Run(TMode::Voltage, 1, 65535, 5);
  ASSERT_EQ(reports.size(), 5u) << (boxes.empty() ? std::string("no box") : boxes.front());
  const float want[] = {0, 13107, 26214, 39321, 52428};
  sim::TrueModel truth;
  ASSERT_TRUE(sim::GetTrueModel(bus, 0, &truth));
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(reports[k].count, k + 1);
    EXPECT_EQ(reports[k].dac, want[k]);
    EXPECT_EQ(reports[k].status & 0x0C, 0);
    // Identity constants: the set value is the DAC code, the reading the ADC code.
    const double volts = want[k] * truth.dac_u[0].gain + truth.dac_u[0].offset;
    EXPECT_NEAR(reports[k].agilent, volts, 1e-4);
    const double code = (volts - truth.adc_u[0].offset) / truth.adc_u[0].gain;
    EXPECT_NEAR(reports[k].adc, std::clamp(code, 0.0, 65535.0), 5);
    // The sweep model holds the same point as its two curves.
    ASSERT_EQ(sweep.size(), 5u);
    EXPECT_EQ(sweep.Dac()[k].x, reports[k].dac);
    EXPECT_EQ(sweep.Dac()[k].y, reports[k].agilent);
    EXPECT_EQ(sweep.Adc()[k].x, reports[k].adc);
    EXPECT_EQ(sweep.Adc()[k].y, reports[k].agilent);
  }
  EXPECT_EQ(post_calculate_at, 5);
  EXPECT_TRUE(link_open_at_post);  // PostCalculate comes before the release
  EXPECT_FALSE(link_open_after);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(fault.empty());
  EXPECT_TRUE(boxes.empty());
  // The identity constants stay in the unit's working memory, not in its EEPROM.
  sim::UnitSnapshot snap;
  ASSERT_TRUE(sim::GetUnit(bus, 0, &snap));
  EXPECT_EQ(snap.working.constants.DAC_U_slope[0], 1.0f);
  EXPECT_EQ(snap.working.constants.U_int[0], 0.0f);
  EXPECT_NE(snap.eeprom.constants.DAC_U_slope[0], 1.0f);
}

TEST_F(ReadThreadTest, StatusPerModeWhateverTheUnitHad) {
  struct Case {
    TMode mode;
    int detector;
    std::uint8_t initial, want;
  };
  const Case cases[] = {
      {TMode::Current, 2, 0x80, 0x08},
      {TMode::Current, 1, 0x80, 0x04},
      {TMode::Voltage, 2, 0x88, 0x00},  // the unit was in current mode on channel 2
      {TMode::Voltage, 1, 0x84, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode) * 10 + c.detector);
    Load("[device]\nstatus = " + std::to_string(c.initial) + "\n");
    reports.clear();
    Run(c.mode, c.detector, 65535, 3);
    ASSERT_EQ(reports.size(), 3u);
    for (const Point& p : reports) EXPECT_EQ(p.status & 0x0C, c.want);
  }
}

TEST_F(ReadThreadTest, HeaterStopDuringAPointCompletesItThenPostCalculates) {
  // Stop arrives while point 4 is under way (its set value has reached the unit).
  std::thread stopper;
  Run(TMode::Heater, 0, 8095, 200, [&](TReadThread& t) {
    if (t.count != 3) return;
    stopper = std::thread([&, target = SweepValue(0, 8095, 200, 3)] {
      for (;;) {
        sim::UnitSnapshot snap;
        sim::GetUnit(bus, 0, &snap);
        if (snap.config.HEATER == target) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      t.Terminate();
    });
  });
  stopper.join();
  ASSERT_EQ(reports.size(), 4u);
  const float want[] = {0, 40, 81, 121};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(reports[k].dac, want[k]);
  EXPECT_EQ(post_calculate_at, 4);
  EXPECT_FALSE(link_open_after);
  EXPECT_TRUE(fault.empty());
  EXPECT_EQ(meter.Lines().back(), "MEAS:VOLT:DC? DEF,DEF\r\n");  // HEWLETT: nothing at release
}

TEST_F(ReadThreadTest, ZeroAndOnePoint) {
  meter.SetIdentity(sim::kPristIdentity);
  Run(TMode::Voltage, 1, 65535, 0);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(post_calculate_at, 0);
  EXPECT_FALSE(link_open_after);
  for (int i = 0; i < 1000 && meter.Lines().back() != "SYST:LOC\r\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(meter.Lines().back(), "SYST:LOC\r\n");  // Prist: released to local

  Run(TMode::Voltage, 1, 65535, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].dac, 0);
}

TEST_F(ReadThreadTest, FindsTheUnitBehindAnotherBridge) {
  Load("[device]\nkind = bridge\n[device]\n");
  unit_index = 1;
  EXPECT_EQ(protocol::FirstUnit(ctx.bridge), 1);
  Run(TMode::Voltage, 2, 65535, 2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NEAR(reports[1].agilent, 0, 11);  // the unit answered: a real reading, not 9.9E37
  sim::UnitSnapshot snap;
  ASSERT_TRUE(sim::GetUnit(bus, 1, &snap));
  EXPECT_EQ(snap.config.U2, 32768.0f);  // 32767.5, half to even
}

TEST_F(ReadThreadTest, ASilentUnitOrMeterEndsTheRunWithoutHanging) {
  struct Case {
    const char* scenario;
    bool meter_silent;
    int points_reported;
  };
  const Case cases[] = {
      {"[device]\nsilent = 1\n", false, 0},
      {"[device]\nmute = 0x43\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Load(c.scenario);
    reports.clear();
    boxes.clear();
    fault.clear();
    Run(TMode::Voltage, 1, 65535, 3);
    EXPECT_EQ(int(reports.size()), c.points_reported);
    EXPECT_FALSE(fault.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(post_calculate_at, 0);
    EXPECT_FALSE(link_open_after);
  }
}

// Every way a run can end without a Calculate puts back the constants read at its start, or
// writes nothing at all, and the box says which; only a run the window will calculate leaves
// identity for the fit to replace.
TEST_F(ReadThreadTest, ARunThatIsNotCalculatedLeavesTheUnitsConstantsAsTheyWere) {
  using UC = TReadThread::UnitConstants;
  const std::string restored = "The unit holds its constants from before the calibration again.";
  struct Case {
    const char* name;
    const char* scenario;
    sim::MeterFaults meter_faults;
    std::string identity;
    bool will_calculate;
    int stop_at;  // Terminate after this many points (0: never)
    int unplug_at;  // the unit leaves the bus after this many points (0: never)
    UC left;
    const char* box;  // the end of the box's text
  };
  const std::string gone = "Do not save its constants to EEPROM.";
  const Case cases[] = {
      {"calculated", "[device]\n", {}, sim::kHewlettIdentity, true, 0, 0, UC::kIdentity, nullptr},
      {"not calculated", "[device]\n", {}, sim::kHewlettIdentity, false, 0, 0, UC::kRestored, restored.c_str()},
      {"stopped", "[device]\n", {}, sim::kHewlettIdentity, false, 2, 0, UC::kRestored, restored.c_str()},
      {"meter cable pulled", "[device]\n", {.hang_up_after = 4}, sim::kHewlettIdentity, true, 0, 0, UC::kRestored,
       restored.c_str()},
      {"meter without identity", "[device]\n", {}, "", true, 0, 0, UC::kUntouched,
       "The meter did not answer *IDN?. Nothing was written to the unit."},
      {"unit unplugged mid-sweep", "[device]\n", {}, sim::kHewlettIdentity, true, 0, 2, UC::kNotRestored, gone.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.scenario);
    sim::UnitSnapshot before;
    ASSERT_TRUE(sim::GetUnit(bus, 0, &before));
    meter.SetIdentity(c.identity);
    meter.SetFaults(c.meter_faults);
    will_calculate = c.will_calculate;
    reports.clear();
    boxes.clear();
    Run(TMode::Voltage, 2, 65535, 5, [&](TReadThread& t) {
      if (t.count == c.stop_at) t.Terminate();
      if (t.count == c.unplug_at) sim::Unplug(bus, 0);
    });
    meter.SetFaults({});
    meter.SetIdentity(sim::kHewlettIdentity);
    EXPECT_EQ(left, c.left);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_TRUE(boxes[0].ends_with(c.box)) << boxes[0];
      EXPECT_TRUE(boxes[0].starts_with("Calibration|")) << boxes[0];
    } else {
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    if (c.unplug_at) {
      sim::Replug(bus, 0);  // it starts afresh from its EEPROM
      continue;
    }
    sim::UnitSnapshot after;
    ASSERT_TRUE(sim::GetUnit(bus, 0, &after));
    const auto& k = after.working.constants;
    if (c.left == UC::kIdentity) {
      EXPECT_EQ(k.U_slope[1], 1.0f);
      EXPECT_EQ(k.DAC_U_int[1], 0.0f);
    } else {
      EXPECT_EQ(k.U_slope[1], before.working.constants.U_slope[1]);
      EXPECT_EQ(k.DAC_U_slope[1], before.working.constants.DAC_U_slope[1]);
      EXPECT_EQ(k.DAC_U_int[1], before.working.constants.DAC_U_int[1]);
    }
    EXPECT_EQ(after.eeprom.constants.U_slope[1], before.eeprom.constants.U_slope[1]);
  }
}

TEST_F(ReadThreadTest, NoUnitGivesOpenErrorAndNoPostCalculate) {
  Load("[device]\nkind = bridge\n");
  Run(TMode::Voltage, 1, 65535, 3);
  EXPECT_EQ(boxes, std::vector<std::string>{":)|open error"});
  EXPECT_EQ(post_calculate_at, -1);
  EXPECT_TRUE(ended);
}

TEST(ReadThreadFrames, AConstantsFrameDuringAMeasurementWaitIsKeptAndTheWaitGoesOn) {
  test::ScriptedBackend backend;
  backend.SetDevices({{"CB(BOOT_S250k_I$C0$42$00$82_O0)", "FT5QX2AB"}});
  ScaledClock clock(50);
  Context ctx;
  ctx.clock = &clock;
  ctx.bridge = d2xx::Bridge(&backend);
  TReadThread t(ctx, {});
  ASSERT_TRUE(t.OpenUnit());
  protocol::TEEConstThread c;
  c.U_slope = {2.5f, 3.5f};
  protocol::TMeasData m;
  m.U1 = 1.25f;
  std::uint8_t cp[protocol::TEEConstThread::kSize], mp[protocol::TMeasData::kSize];
  protocol::EncodeConst(c, cp);
  protocol::EncodeMeas(m, mp);
  auto cf = protocol::EncodeFrame('C', cp);
  auto mf = protocol::EncodeFrame('M', mp);
  backend.after_purge = cf;
  backend.after_purge.insert(backend.after_purge.end(), mf.begin(), mf.end());
  ASSERT_TRUE(t.WaitFrame('M'));
  EXPECT_EQ(t.EEData.U_slope[1], 3.5f);
  EXPECT_EQ(t.MeasData.U1, 1.25f);
  EXPECT_EQ(t.GetFlag, 1);
  // A constants reply that is already there when the request has been written is read, not
  // purged away.
  backend.after_purge.clear();
  c.U_slope = {4.5f, 5.5f};
  protocol::EncodeConst(c, cp);
  backend.answers.push_back(protocol::EncodeFrame('C', cp));
  ASSERT_TRUE(t.RequestConstants());
  EXPECT_EQ(t.EEData.U_slope[1], 5.5f);
  // Nothing more comes: the wait ends at its bound instead of hanging.
  const double start = clock.NowMs();
  EXPECT_FALSE(t.WaitFrame('C'));
  EXPECT_GE(clock.NowMs() - start, kWaitFrameBoundMs);
  t.CloseUnit();
}

}  // namespace
}  // namespace ox::calibration
