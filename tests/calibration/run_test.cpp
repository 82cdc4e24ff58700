// The calibration run without Qt on the simulated unit and meter, with the command line's unit
// link and the verified constants write as the front end: what the unit holds after a good run,
// a fit whose frame must move a Single, the ways a run fails, and what it says then.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ops/writes.h"
#include "calibration/core/run.h"
#include "ops/unit.h"
#include "platform/runtime.h"
#include "protocol/commands.h"
#include "protocol/sendsafe.h"
#include "sim/meter.h"
#include "sim/sim.h"

namespace ox::calibration {
namespace {

using Bytes = std::array<std::uint8_t, protocol::TEEConstThread::kSize>;

Bytes BytesOf(const protocol::TEEConstThread& k) {
  Bytes b{};
  protocol::EncodeConst(k, b.data());
  return b;
}

bool Sendable(const protocol::TEEConstThread& k) {
  const Bytes b = BytesOf(k);
  return protocol::CheckByte(protocol::cmd::kPutConst, b.data(), std::uint8_t(b.size())) != protocol::kFrameStart;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Environment env;
    env.backend = "sim";
    env.time_scale = 50;
    runtime_ = std::make_unique<Runtime>(env);
    bus_ = sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
    // Without noise on either side a sweep gives the same points every time.
    sim::MeterConfig quiet;
    quiet.volt_noise = quiet.amp_noise = 0;
    meter_ = std::make_unique<sim::SimMeter>(*bus_, quiet);
    std::string error;
    ASSERT_TRUE(meter_->StartPty(&error)) << error;
    sim::TrueModel t;
    ASSERT_TRUE(sim::GetTrueModel(*bus_, 0, &t));
    for (sim::Channel* c : {&t.adc_i[0], &t.adc_i[1], &t.adc_u[0], &t.adc_u[1], &t.dac_i[0], &t.dac_i[1], &t.dac_u[0],
                            &t.dac_u[1], &t.adc_heater, &t.dac_heater, &t.adc_pressure, &t.adc_sensor})
      c->noise = 0;
    ASSERT_TRUE(sim::SetTrueModel(*bus_, 0, t));
    unit_ = std::make_unique<ops::Unit>(runtime_->context());
  }
  void TearDown() override {
    run_.reset();
    unit_.reset();
  }

  // The unit's working constants.
  protocol::TEEConstThread Held() {
    sim::UnitSnapshot s;
    EXPECT_TRUE(sim::GetUnit(*bus_, 0, &s));
    return s.working.constants;
  }
  // Puts a record into the unit as it is (an R pair of its own included).
  void Give(const protocol::TEEConstThread& k) {
    ASSERT_TRUE(Sendable(k));
    ASSERT_TRUE(unit_->Open("").ok());
    ASSERT_TRUE(unit_->session().WriteConstants(k));
    // Nothing answers the write; the read's reply comes once the unit has taken it.
    ASSERT_EQ(unit_->session().ReadConstants(), protocol::Outcome::kReplied);
    unit_->Close();
    ASSERT_EQ(BytesOf(Held()), BytesOf(k));
  }

  // One run on the command line's link; `on_point` runs in this thread with the points so far.
  void Go(int tag, int points, bool calculate = true, std::function<void(CalibrationRun&, std::size_t)> on_point = {}) {
    UnitAccess access;
    access.open = [this]() -> Result<protocol::UnitSession*> {
      ++opens_;
      if (Result<> r = unit_->Open(""); !r) return Fail(r.reason());
      return &unit_->session();
    };
    access.write_constants = [this](protocol::UnitSession& s, protocol::UnitDocument& doc) -> Result<> {
      Result<> r = ops::WriteConstantsVerified(s, doc);
      if (r && refuse_write_) return Fail("Verification failed (the test's).");
      return r;
    };
    run_ = std::make_unique<CalibrationRun>(runtime_->context(), std::move(access));
    RunSetup setup;
    setup.tag = tag;
    setup.points = points;
    setup.port = meter_->PtyPath();
    setup.unit_index = protocol::FirstUnit(runtime_->context().bridge);
    setup.calculate = calculate;
    ASSERT_TRUE(run_->Start(setup).ok());
    EXPECT_TRUE(run_->Busy());
    // A second start while one runs starts nothing.
    EXPECT_FALSE(run_->Start(setup).ok());
    while (run_->State() == RunState::kSweeping) {
      const CalibrationRun::Update u = run_->Poll();
      if (on_point && run_->Sweep().size() > u.first_point) on_point(*run_, run_->Sweep().size());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (run_->State() == RunState::kCalculating) run_->Calculate();
    EXPECT_FALSE(run_->Busy());
  }

  std::unique_ptr<Runtime> runtime_;
  sim::Bus* bus_ = nullptr;
  std::unique_ptr<sim::SimMeter> meter_;
  std::unique_ptr<ops::Unit> unit_;
  std::unique_ptr<CalibrationRun> run_;
  int opens_ = 0;
  bool refuse_write_ = false;
};

TEST_F(RunTest, AGoodRunLeavesTheFitInTheUnitAndSaysSo) {
  sim::TrueModel truth;
  ASSERT_TRUE(sim::GetTrueModel(*bus_, 0, &truth));
  const protocol::TEEConstThread before = Held();
  Go(0, 40);
  ASSERT_EQ(run_->State(), RunState::kWritten) << run_->Failure();
  EXPECT_TRUE(run_->Messages().empty());
  EXPECT_TRUE(run_->Notes().empty());
  EXPECT_FALSE(run_->MayHoldIdentity());
  EXPECT_EQ(run_->Sweep().size(), 40u);
  EXPECT_EQ(run_->Percent(), 100);
  // What the run says the unit holds is what it holds, bit for bit; only the kind's four moved.
  ASSERT_TRUE(run_->HeldConstants());
  EXPECT_EQ(BytesOf(*run_->HeldConstants()), BytesOf(Held()));
  EXPECT_EQ(Held().U_slope[1], before.U_slope[1]);
  EXPECT_NEAR(Held().U_slope[0] / (truth.adc_u[0].gain * 1000), 1, 1e-3);
}

// The fitted record's frame would end in the start byte: one Single (the fitted slope, first in
// record order) moves one unit in the last place. The write is still verified against what was
// sent, the run counts as written, and what it reports is the moved value the unit holds.
TEST_F(RunTest, AFitWhoseFrameMustMoveIsKeptWithTheMovedValue) {
  const int tag = 1, points = 20;
  Go(tag, points, false);
  ASSERT_EQ(run_->State(), RunState::kPutBack) << run_->Failure();
  const Result<CalFit> fit = run_->Fit();
  ASSERT_TRUE(fit.ok()) << fit.reason();
  // A pressure intercept that makes the record of the coming fit unsendable.
  protocol::TEEConstThread start = Held();
  protocol::TEEConstThread fitted;
  bool found = false;
  for (int step = 0; step < 4096 && !found; ++step) {
    start.P_int = std::nextafter(start.P_int, 1e9f);
    fitted = start;
    SetKindConstants(fitted, *KindOfTag(tag), *fit);
    found = Sendable(start) && !Sendable(protocol::ConstantsToSend(fitted));
  }
  ASSERT_TRUE(found);
  Give(start);

  Go(tag, points);
  ASSERT_TRUE(run_->LastFit());
  ASSERT_EQ(BytesOf([&] { auto k = start; SetKindConstants(k, *KindOfTag(tag), *run_->LastFit()); return k; }()),
            BytesOf(fitted))
      << "the second sweep did not give the first one's fit";
  ASSERT_EQ(run_->State(), RunState::kWritten) << run_->Failure();
  const float sent = Held().I_slope[0];
  EXPECT_NE(sent, fitted.I_slope[0]);
  EXPECT_TRUE(sent == std::nextafter(fitted.I_slope[0], 0.0f) || sent == std::nextafter(fitted.I_slope[0], 1e30f));
  EXPECT_EQ(BytesOf(*run_->HeldConstants()), BytesOf(Held()));
}

// A run that does not end with verified constants puts back all 24 Singles as they were read,
// the unit's own R pair included (not the fixed pair every ordinary write sends).
TEST_F(RunTest, AFailedRunPutsBackTheConstantsAsRead) {
  struct Case {
    const char* name;
    bool refuse_write;  // the verified write fails after the fit went out
    int stop_at;        // Stop after this many points (0: never)
  };
  const Case cases[] = {
      {"stopped mid-sweep: the worker puts back", false, 3},
      {"the fitted write fails: the run puts back on the front end's link", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::TEEConstThread own = Held();
    own.R_slope = 0.25f;
    own.R_int = -7.5f;
    ASSERT_NE(BytesOf(protocol::ConstantsToSend(own)), BytesOf(own));
    Give(own);
    refuse_write_ = c.refuse_write;
    Go(2, 10, true, [&](CalibrationRun& r, std::size_t n) {
      if (c.stop_at && int(n) >= c.stop_at) r.Stop();
    });
    refuse_write_ = false;
    EXPECT_EQ(run_->State(), RunState::kPutBack) << run_->Failure();
    EXPECT_FALSE(run_->Failure().empty());
    EXPECT_EQ(run_->Notes(), std::vector<std::string>{kRestoredText});
    EXPECT_FALSE(run_->MayHoldIdentity());
    EXPECT_EQ(BytesOf(Held()), BytesOf(own));
    EXPECT_EQ(BytesOf(*run_->HeldConstants()), BytesOf(own));
  }
}

// A run that never wrote to the unit (the meter never answered) writes nothing back: the unit's
// own R pair stays, and the front end's link is never opened.
TEST_F(RunTest, ARunThatWroteNothingWritesNothingBack) {
  protocol::TEEConstThread own = Held();
  own.R_slope = 0.25f;
  Give(own);
  meter_->SetIdentity("");
  Go(0, 10);
  EXPECT_EQ(run_->State(), RunState::kFailed);
  EXPECT_EQ(run_->Failure(), "The meter did not answer *IDN?.");
  EXPECT_EQ(run_->Notes(), std::vector<std::string>{kNothingWrittenText});
  EXPECT_FALSE(run_->HeldConstants());
  EXPECT_EQ(opens_, 0);
  EXPECT_EQ(BytesOf(Held()), BytesOf(own));
}

// The unit leaves the bus mid-sweep: nothing can be put back, and the run keeps saying that the
// unit may hold identity for the kind and must not be saved.
TEST_F(RunTest, AnUnplugMidSweepKeepsTheIdentityWarning) {
  Go(0, 20, true, [&](CalibrationRun&, std::size_t n) {
    if (n == 3) sim::Unplug(*bus_, 0);
  });
  EXPECT_EQ(run_->State(), RunState::kFailed);
  EXPECT_TRUE(run_->MayHoldIdentity());
  EXPECT_EQ(run_->Notes(), std::vector<std::string>{kNotRestoredText});
  ASSERT_FALSE(run_->Messages().empty());
  EXPECT_TRUE(run_->Messages().back().text.ends_with("Do not save its constants to EEPROM."));
  ASSERT_TRUE(run_->HeldConstants());
  EXPECT_EQ(run_->HeldConstants()->U_slope[0], 1.0f);
  EXPECT_EQ(run_->HeldConstants()->DAC_U_int[0], 0.0f);
  sim::Replug(*bus_, 0);
}

}  // namespace
}  // namespace ox::calibration
