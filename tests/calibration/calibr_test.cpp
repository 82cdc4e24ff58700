// The calibration window end to end on the simulated unit and meter over the COM path (a
// pseudo-terminal): all five kinds sweep, calculate by themselves and write constants that
// recover the simulator's hidden truth; plus the window's own rules (interface defaults, Stop,
// Delete, the graph window's close refusal) and pictures of both windows mid-sweep.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms.h"
#include "app/page3_constants.h"
#include "calibration/core/fit.h"
#include "protocol/document.h"
#include "calibration/tfmcalibr.h"
#include "calibration/tfmgraph.h"
#include "app/tfmmain.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "plot/pole.h"
#include "protocol/link.h"
#include "protocol/records.h"
#include "sim/meter.h"
#include "sim/sim.h"
#include "tests/support/gui_app.h"

namespace {

// The windows of the running case, made as the program makes them (app/forms.h).
std::unique_ptr<TForms> forms;

struct Boxes final : BoxUi {
  std::vector<std::string> texts;
  void ShowErrorBox(const std::string& caption, const std::string& text) override {
    texts.push_back(caption + "|" + text);
  }
};

double Field(const char* name) {
  return forms->fmMain->findChild<QLineEdit*>(name)->text().toDouble();
}

class Calibr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ox::test::TestApp("test_gui_calibr", false);
  }

  void SetUp() override {
    runtime_ = ox::test::SimRuntime();
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
    meter_ = std::make_unique<ox::sim::SimMeter>(*bus_);
    std::string error;
    ASSERT_TRUE(meter_->StartPty(&error)) << error;
    forms = std::make_unique<TForms>(runtime_->context(), config_.path());
    forms->fmMain->SetBoxUi(&boxes_);
    forms->fmMain->PageUi = &boxes_;
    forms->fmMain->tStartTimer->stop();
    // The wizard's unit operations run on its worker: each step waits for the one before.
    const auto settled = [] { return !forms->fmMain->UnitJobRunning(); };
    forms->fmMain->tStartTimerTimer();
    ASSERT_TRUE(PumpUntil(settled));
    forms->fmCalibr->SetSimulatedMeterPort(QString::fromStdString(meter_->PtyPath()));
    // Through the wizard to page 3 as a user goes: the limits and constants are read, and the
    // unit's own limits (mV and uA) are what the window scales its graph by.
    forms->fmMain->btNextClick();
    ASSERT_TRUE(PumpUntil(settled));
    forms->fmMain->btNextClick();
    ASSERT_TRUE(PumpUntil(settled));
    for (auto [name, value] : {std::pair{"edCH1MAXU", 10000}, {"edCH2MAXU", 10000}, {"edCH1MAXI", 1000},
                               {"edCH2MAXI", 1000}})
      ASSERT_EQ(Field(name), value) << name;
  }
  void TearDown() override {
    forms.reset();
    meter_.reset();
  }

  // Pumps until `done` or `real_ms` real milliseconds have passed.
  static bool PumpUntil(const std::function<bool()>& done, int real_ms = 120000) {
    for (int i = 0; i < real_ms && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return done();
  }
  static bool Idle() {
    return !forms->fmCalibr->Busy() && forms->fmCalibr->btStartStop->text() == "Start" &&
           !forms->fmCalibr->CalculateTimer->isActive();
  }
  static bool Sweeping() { return forms->fmCalibr->State() == ox::calibration::RunState::kSweeping; }
  static int Points() {
    ox::plot::TPole* pole = forms->fmGraph->Pole1;
    return pole->N() < 1 ? 0 : pole->CurveBlock()[1]->Number();
  }
  // Channel 1 voltage's four constants in the unit's working memory.
  std::array<float, 4> UnitU1() const {
    ox::sim::UnitSnapshot snap;
    if (!ox::sim::GetUnit(*bus_, 0, &snap)) return {};
    const auto& k = snap.working.constants;
    return {k.U_slope[0], k.U_int[0], k.DAC_U_slope[0], k.DAC_U_int[0]};
  }
  // A fresh unit as shipped, the meter well, the window open on channel 1 voltage; returns the
  // unit's constants of the kind.
  std::array<float, 4> Fresh() {
    if (forms->fmCalibr->isVisible()) forms->fmCalibr->close();
    forms->fmMain->Link.CloseUnitLink();
    EXPECT_TRUE(ox::sim::LoadScenarioText(*bus_, "[device]\n"));
    meter_->SetFaults({});
    meter_->SetIdentity(ox::sim::kHewlettIdentity);
    meter_->SetProbe(ox::sim::Probe::Auto);
    boxes_.texts.clear();
    Open(0);
    return UnitU1();
  }
  static void Open(int tag) {
    QPushButton* buttons[] = {forms->fmMain->Constants->btCal1U, forms->fmMain->Constants->btCal1I, forms->fmMain->Constants->btCal2U,
                              forms->fmMain->Constants->btCal2I, forms->fmMain->Constants->btCalHeat};
    buttons[tag]->setEnabled(true);
    buttons[tag]->click();
    // The window reads the unit's constants on the wizard's worker first.
    ASSERT_TRUE(PumpUntil([] { return !forms->fmCalibr->UnitJobRunning(); }, 30000));
  }

  QTemporaryDir config_;
  std::unique_ptr<ox::Runtime> runtime_;
  ox::sim::Bus* bus_ = nullptr;
  std::unique_ptr<ox::sim::SimMeter> meter_;
  Boxes boxes_;
};

TEST_F(Calibr, AllFiveKindsRecoverTheHiddenTruthAndTheUnitAgreesWithTheMeter) {
  ox::sim::TrueModel truth;
  ASSERT_TRUE(ox::sim::GetTrueModel(*bus_, 0, &truth));
  struct Case {
    int tag;
    int points;
    const char *slope, *inter, *dac_slope, *dac_inter;
    double f;
    ox::sim::Channel adc, dac;
    ox::sim::Probe probe;
  };
  const Case cases[] = {
      {0, 200, "edUslope1", "edUinter1", "edDACUslope1", "edDACUinter1", 1000, truth.adc_u[0], truth.dac_u[0],
       ox::sim::Probe::Channel1},
      {1, 40, "edIslope1", "edIinter1", "edDACIslope1", "edDACIInter1", 1e6, truth.adc_i[0], truth.dac_i[0],
       ox::sim::Probe::Channel1},
      {2, 40, "edUslope2", "edUinter2", "edDACUslope2", "edDACUinter2", 1000, truth.adc_u[1], truth.dac_u[1],
       ox::sim::Probe::Channel2},
      {3, 40, "edIslope2", "edIinter2", "edDACIslope2", "edDACIinter2", 1e6, truth.adc_i[1], truth.dac_i[1],
       ox::sim::Probe::Channel2},
      {4, 40, "edHeatSlope", "edHeatInter", "edDACHeatSlope", "edDACHeatInter", 1, truth.adc_heater,
       truth.dac_heater, ox::sim::Probe::Heater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Each kind on a unit as shipped: a reply whose raw check byte is the start byte is lost
    // (one constants record in 128 cannot be read), so the constants a run starts from are fixed.
    forms->fmMain->Link.CloseUnitLink();
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, "[device]\n"));
    meter_->SetProbe(ox::sim::Probe::Auto);  // the leads follow the output under calibration
    Open(c.tag);
    EXPECT_TRUE(forms->fmCalibr->isVisible());
    EXPECT_TRUE(forms->fmGraph->isVisible());
    EXPECT_FALSE(forms->fmMain->btNext->isEnabled());
    EXPECT_EQ(forms->fmCalibr->edCOM->text().toStdString(), meter_->PtyPath());
    forms->fmCalibr->edPoints->setValue(c.points);
    forms->fmCalibr->btStartStop->click();
    EXPECT_EQ(forms->fmCalibr->btStartStop->text(), "Stop");
    EXPECT_FALSE(forms->fmCalibr->btClose->isEnabled());
    ASSERT_TRUE(PumpUntil(Idle));
    EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
    ox::plot::TPole* pole = forms->fmGraph->Pole1;
    ASSERT_EQ(pole->N(), 2);
    EXPECT_EQ(pole->CurveBlock()[1]->Number(), c.points);
    EXPECT_EQ(pole->CurveBlock()[2]->Number(), c.points);
    EXPECT_EQ(forms->fmCalibr->sGauge1->value(), 100);
    EXPECT_TRUE(forms->fmGraph->Panels[2]->text().startsWith("HP="));
    // Both curves lie inside the view the window set, and the meter's readings fill a good part
    // of its height: the limits and the readings are in the same units.
    const double x_lo = pole->Xmin(), x_hi = 2 * pole->X0() - pole->Xmin();
    const double y_lo = pole->Ymin(), y_hi = 2 * pole->Y0() - pole->Ymin();
    double y_min = y_hi, y_max = y_lo;
    for (int curve = 1; curve <= 2; ++curve)
      for (int i = 1; i <= c.points; ++i) {
        const ox::plot::TMyPoint p = pole->CurveBlock()[curve]->Point[i];
        ASSERT_TRUE(p.X >= x_lo && p.X <= x_hi && p.Y >= y_lo && p.Y <= y_hi)
            << "curve " << curve << " point " << i << " (" << p.X << ", " << p.Y << ") outside x " << x_lo
            << ".." << x_hi << ", y " << y_lo << ".." << y_hi;
        y_min = std::min<double>(y_min, p.Y);
        y_max = std::max<double>(y_max, p.Y);
      }
    EXPECT_GT(y_max - y_min, 0.5 * (y_hi - y_lo));
    // A set-value record whose raw check byte happens to be the start byte is lost on the
    // unit (one in 256): that point shows the previous output. The 200-point sweep shrugs it
    // off; the shorter ones drop their worst tenth first, as a user does.
    if (c.points < 200) {
      forms->fmCalibr->edPercent->setValue(10);
      forms->fmCalibr->btDelete->click();
      EXPECT_EQ(pole->CurveBlock()[1]->Number(), c.points - c.points / 10);
      ASSERT_TRUE(PumpUntil(Idle, 30000));  // its Calculate runs on the worker
    }

    // The slopes within 0.1 % of the truth; the intercepts within 0.1 % of full scale.
    const double codes = c.tag == 4 ? 8191 : 65535;
    const double span = std::abs(c.dac.gain) * codes;
    EXPECT_NEAR(Field(c.slope) / (c.adc.gain * c.f), 1, 1e-3);
    EXPECT_NEAR(Field(c.inter) / c.f, c.adc.offset, 1e-3 * span);
    EXPECT_NEAR(Field(c.dac_slope) * c.f * c.dac.gain, 1, 1e-3);
    EXPECT_NEAR(Field(c.dac_inter), -c.dac.offset / c.dac.gain, 1e-3 * codes);
    EXPECT_NE(forms->fmCalibr->lbDAC->text(), "DAC=");
    EXPECT_NE(forms->fmCalibr->lbADC->text(), "ADC=");

    // The constants reached the unit: set a value in the page's units and compare both sides.
    ox::sim::UnitSnapshot snap;
    ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &snap));
    const float want_slope = float(Field(c.slope));
    const auto& k = snap.working.constants;
    const float unit_slope[] = {k.U_slope[0], k.I_slope[0], k.U_slope[1], k.I_slope[1], k.UH_slope};
    EXPECT_EQ(unit_slope[c.tag], want_slope);

    ox::protocol::UnitLink& link = forms->fmMain->Link;
    ASSERT_TRUE(link.EnsureOpen());
    ox::protocol::TConfigData cfg;
    const double value = c.tag == 4 ? 2.5 : c.f * (c.tag % 2 ? 5e-4 : 5);  // 5 V, 500 uA, heater 2.5 V
    switch (c.tag) {
      case 0: cfg.U1 = float(value); break;
      case 1: cfg.I1 = float(value), cfg.STATUS = 0x04; break;
      case 2: cfg.U2 = float(value); break;
      case 3: cfg.I2 = float(value), cfg.STATUS = 0x08; break;
      case 4: cfg.HEATER = float(value); break;
    }
    std::uint8_t payload[ox::protocol::TConfigData::kSize];
    ox::protocol::EncodeConfig(cfg, payload);
    ASSERT_TRUE(link.SendCommand('F', payload, sizeof payload));
    runtime_->context().SleepMs(100);
    ox::protocol::TMeasData m;
    ASSERT_TRUE(ox::protocol::ReadMeasurement(forms->fmMain->Session, &m));
    meter_->SetProbe(c.probe);
    const std::string reply = meter_->Handle(c.tag % 2 && c.tag != 4 ? "MEAS:CURR:DC? DEF,DEF\r\n" : "MEAS:VOLT:DC? DEF,DEF\r\n");
    const double meter_value = std::stod(reply) * c.f;
    const float readings[] = {m.U1, m.I1, m.U2, m.I2, m.HEATER};
    EXPECT_NEAR(meter_value / value, 1, 1e-3) << "output " << meter_value << " for " << value;
    EXPECT_NEAR(readings[c.tag] / meter_value, 1, 1e-3) << "reading " << readings[c.tag] << " of " << meter_value;

    forms->fmCalibr->btClose->click();
    EXPECT_FALSE(forms->fmCalibr->isVisible());
    EXPECT_FALSE(forms->fmGraph->isVisible());
    EXPECT_TRUE(forms->fmMain->btNext->isEnabled());
  }
}

// Calculate writes its four constants into the unit document and sends the constants record
// from it: a field of page 3 that holds text which does not parse (here the pressure slope) has
// no say in it. On the wire: the fitted four, the other constants as the unit had them (NaN as
// 0), the fixed sensor pair.
TEST_F(Calibr, AnUnparsableFieldOnPageThreeDoesNotStopTheConstantsWrite) {
  forms->fmMain->Link.CloseUnitLink();
  ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, "[device]\n"));
  meter_->SetProbe(ox::sim::Probe::Auto);
  ox::sim::UnitSnapshot before;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &before));
  Open(2);
  forms->fmMain->Constants->ConstEdits[ox::app::kConstPslope]->setText("1,2,3x");
  const int saves_before = before.saves;
  forms->fmCalibr->edPoints->setValue(40);
  forms->fmCalibr->btStartStop->click();
  ASSERT_TRUE(PumpUntil(Idle));
  ASSERT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();

  const ox::calibration::CalKind* kind = ox::calibration::KindOfTag(2);
  ASSERT_NE(kind, nullptr);
  ox::protocol::TEEConstThread want = before.working.constants;
  ox::calibration::SetKindConstants(want, *kind, {forms->fmCalibr->A, forms->fmCalibr->B});
  EXPECT_EQ(forms->fmMain->Document.constants.U_slope[1], want.U_slope[1]);
  EXPECT_EQ(forms->fmMain->Document.constants.DAC_U_int[1], want.DAC_U_int[1]);
  std::uint8_t want_bytes[ox::protocol::TEEConstThread::kSize], got_bytes[ox::protocol::TEEConstThread::kSize];
  ox::protocol::EncodeConst(ox::protocol::ConstantsToSend(want), want_bytes);
  ox::sim::UnitSnapshot after;
  ASSERT_TRUE(ox::sim::GetUnit(*bus_, 0, &after));
  ox::protocol::EncodeConst(after.working.constants, got_bytes);
  EXPECT_TRUE(std::equal(std::begin(want_bytes), std::end(want_bytes), std::begin(got_bytes)));
  EXPECT_NE(want.U_slope[1], before.working.constants.U_slope[1]);  // the fit did change them
  EXPECT_EQ(after.saves, saves_before);  // written to working memory only, as before
  forms->fmCalibr->btClose->click();
}

TEST_F(Calibr, StopKeepsTheFieldsAndDeleteRemovesFromBothCurves) {
  Open(0);
  forms->fmGraph->close();  // refused while the calibration window is open
  EXPECT_TRUE(forms->fmGraph->isVisible());
  const QString before = forms->fmMain->findChild<QLineEdit*>("edUslope1")->text();
  forms->fmCalibr->edPoints->setValue(200);
  forms->fmCalibr->btStartStop->click();
  ASSERT_TRUE(PumpUntil([] { return forms->fmGraph->Pole1->N() == 2 && forms->fmGraph->Pole1->CurveBlock()[1]->Number() >= 20; }));
  forms->fmCalibr->btStartStop->click();  // Stop: the worker ends after its point
  EXPECT_FALSE(forms->fmCalibr->btStartStop->isEnabled());
  EXPECT_FALSE(forms->fmCalibr->btClose->isEnabled());
  ASSERT_TRUE(PumpUntil(Idle, 20000));
  EXPECT_EQ(forms->fmCalibr->State(), ox::calibration::RunState::kPutBack);
  EXPECT_EQ(forms->fmCalibr->btStartStop->text(), "Start");
  EXPECT_TRUE(forms->fmCalibr->btClose->isEnabled());
  EXPECT_TRUE(forms->fmCalibr->btCalculate->isEnabled());
  const int n = forms->fmGraph->Pole1->CurveBlock()[1]->Number();
  EXPECT_EQ(forms->fmGraph->Pole1->CurveBlock()[2]->Number(), n);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(forms->fmMain->findChild<QLineEdit*>("edUslope1")->text(), before);  // no automatic Calculate
  // The stopped run put the unit's constants back and said so.
  EXPECT_EQ(boxes_.texts,
            std::vector<std::string>{"Calibration|The unit holds its constants from before the calibration again."});
  boxes_.texts.clear();

  forms->fmCalibr->edPercent->setValue(10);
  forms->fmCalibr->btDeleteClick();
  ASSERT_TRUE(PumpUntil(Idle, 30000));
  const int k = int(std::nearbyint(10.0 * n / 100));
  EXPECT_EQ(forms->fmGraph->Pole1->CurveBlock()[1]->Number(), n - k);
  EXPECT_EQ(forms->fmGraph->Pole1->CurveBlock()[2]->Number(), n - k);
  EXPECT_NE(forms->fmMain->findChild<QLineEdit*>("edUslope1")->text(), before);  // Delete ends in Calculate
  EXPECT_TRUE(boxes_.texts.empty());
  forms->fmCalibr->btClose->click();
  EXPECT_FALSE(forms->fmGraph->isVisible());
}

// Any order of presses of Start/Stop, Close and the close box, also while a stopped sweep is still
// ending, leaves a window that ends idle, a unit that holds its own constants (a stopped run is not
// calculated), and a window that still calibrates.
TEST_F(Calibr, EveryOrderOfPressesLeavesAWorkingWindow) {
  // S: Start/Stop pressed (its handler, whatever the button shows); C: the Close button; X: the
  // close box; w: wait for a few points; e: wait for the sweep's own end (its Calculate perhaps
  // still pending); lower case s, c, x: queued, so that they run with the next events.
  const char* const sequences[] = {
      "SwS",       "SwssS",      "SwsxS",     "SwxsS",  "SwX",   "SwC",    "SwxX",  "SSSS",
      "SwSsS",     "SwcS",       "SsS",       "SxssS",  "X",     "SwSwS",  "SwsssS", "SwsxsS",
      "SeS",       "SeX",        "SeC",
  };
  for (const char* seq : sequences) {
    SCOPED_TRACE(seq);
    const std::array<float, 4> start = Fresh();
    forms->fmCalibr->edPoints->setValue(200);
    for (const char* a = seq; *a; ++a) {
      TfmCalibr* w = forms->fmCalibr.get();
      switch (*a) {
        case 'S': w->btStartStopClick(); break;
        case 'C': w->btClose->click(); break;
        case 'X': w->close(); break;
        case 'w': {
          const int at = Points();
          PumpUntil([at] { return Points() >= at + 3 || Idle(); }, 20000);
          break;
        }
        case 'e':
          PumpUntil([] { return !Sweeping(); }, 60000);
          break;
        case 's': QTimer::singleShot(0, w, [w] { w->btStartStopClick(); }); break;
        case 'c': QTimer::singleShot(0, w, [w] { w->btClose->click(); }); break;
        case 'x': QTimer::singleShot(0, w, [w] { w->close(); }); break;
      }
    }
    // A run a queued Start left going is stopped the way a user would.
    PumpUntil([] { return Idle() || (Sweeping() && !forms->fmCalibr->Run().StopRequested()); }, 20000);
    if (Sweeping()) forms->fmCalibr->btStartStopClick();
    ASSERT_TRUE(PumpUntil(Idle, 20000));
    // A stopped run puts back the constants of its start; a sweep that ended by itself is
    // calculated even when a press or a close follows at once. Never identity.
    const std::array<float, 4> now = UnitU1();
    const auto& d = forms->fmMain->Document.constants;
    const std::array<float, 4> fitted = {d.U_slope[0], d.U_int[0], d.DAC_U_slope[0], d.DAC_U_int[0]};
    if (std::strchr(seq, 'e')) EXPECT_EQ(now, fitted) << "the ended sweep was not calculated";
    else EXPECT_EQ(now, start) << "a stopped run left other constants in the unit";
    EXPECT_NE(now[0], 1.0f) << (boxes_.texts.empty() ? std::string("no box") : boxes_.texts.back());
    if (forms->fmCalibr->isVisible()) {
      EXPECT_TRUE(forms->fmCalibr->btClose->isEnabled());
      EXPECT_TRUE(forms->fmCalibr->btStartStop->isEnabled());
    } else {
      EXPECT_FALSE(forms->fmGraph->isVisible());
      EXPECT_TRUE(forms->fmMain->btNext->isEnabled());
      Open(0);
    }
    // Still a working window: a short sweep runs to its end and is calculated.
    boxes_.texts.clear();
    forms->fmCalibr->edPoints->setValue(5);
    forms->fmCalibr->btStartStop->click();
    ASSERT_TRUE(PumpUntil([] { return Idle() && Points() == 5; }, 20000));
    EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
    EXPECT_NE(UnitU1(), start);
    EXPECT_NE(UnitU1()[0], 1.0f);
  }
  forms->fmCalibr->close();
}

// One run per fault family on the simulated meter and unit: what the user is told and what the
// unit holds afterwards, never identity, never a number that is not finite.
TEST_F(Calibr, EachFaultFamilyEndsIdleWithTheUnitsOwnOrFittedConstants) {
  struct Case {
    const char* name;
    ox::sim::MeterFaults meter;
    std::string identity;
    int points;
    int unplug_at;         // the unit leaves the bus after this many points (0: never)
    bool fitted;           // the run ends in a Calculate
    const char* box;       // the end of the one box shown (nullptr: none)
  };
  const std::string restored = "The unit holds its constants from before the calibration again.";
  const std::string no_reading = "The meter gave no usable reading. No constants were calculated. " + restored;
  const Case cases[] = {
      {"garbage every 4th reading", {.garbage_every = 4}, ox::sim::kHewlettIdentity, 40, 0, true, nullptr},
      {"garbage every reading", {.garbage_every = 1}, ox::sim::kHewlettIdentity, 10, 0, false, no_reading.c_str()},
      {"meter silent", {.silent = true}, ox::sim::kHewlettIdentity, 10, 0, false,
       "The meter did not answer *IDN?. Nothing was written to the unit."},
      {"meter without identity", {}, "", 10, 0, false,
       "The meter did not answer *IDN?. Nothing was written to the unit."},
      {"meter cable pulled mid-sweep", {.hang_up_after = 6}, ox::sim::kHewlettIdentity, 10, 0, false,
       restored.c_str()},
      {"unit unplugged mid-sweep", {}, ox::sim::kHewlettIdentity, 40, 3, false,
       "Do not save its constants to EEPROM."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<float, 4> start = Fresh();
    meter_->SetIdentity(c.identity);
    meter_->SetFaults(c.meter);
    forms->fmCalibr->edPoints->setValue(c.points);
    forms->fmCalibr->btStartStop->click();
    if (c.unplug_at) {
      ASSERT_TRUE(PumpUntil([&] { return Points() >= c.unplug_at; }, 20000));
      ox::sim::Unplug(*bus_, 0);
    }
    ASSERT_TRUE(PumpUntil(Idle, 60000));
    if (c.box) {
      ASSERT_FALSE(boxes_.texts.empty());
      EXPECT_TRUE(boxes_.texts.back().ends_with(c.box)) << boxes_.texts.back();
    } else {
      EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
    }
    if (c.unplug_at) {
      // Gone: page 3 shows what the unit may hold now, identity for the kind.
      EXPECT_EQ(forms->fmMain->Document.constants.U_slope[0], 1.0f);
      ox::sim::Replug(*bus_, 0);
      continue;
    }
    const std::array<float, 4> now = UnitU1();
    for (float v : now) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NE(now[0], 1.0f) << (boxes_.texts.empty() ? std::string("no box") : boxes_.texts.back());
    if (c.fitted) {
      EXPECT_NE(now, start);
      // The garbage was left out and counted; the slope still within 0.1 % of the truth.
      EXPECT_NE(forms->fmCalibr->lbDAC->toolTip().indexOf("left out"), -1) << forms->fmCalibr->lbDAC->toolTip().toStdString();
      ox::sim::TrueModel truth;
      ASSERT_TRUE(ox::sim::GetTrueModel(*bus_, 0, &truth));
      EXPECT_NEAR(Field("edUslope1") / (truth.adc_u[0].gain * 1000), 1, 1e-3);
    } else {
      EXPECT_EQ(now, start);
    }
    // The document says what the unit holds.
    EXPECT_EQ(forms->fmMain->Document.constants.U_slope[0], now[0]);
  }
  forms->fmCalibr->close();
}

// While a sweep runs the window keeps serving events (the gauge moves under the test's own event
// loop), and a press of Start, Calculate, Delete or a calibration button of page 3 starts nothing:
// the unit keeps identity for the sweep until the sweep's own Calculate writes the fit.
TEST_F(Calibr, AClickDuringARunStartsNothing) {
  Fresh();
  TfmCalibr* w = forms->fmCalibr.get();
  w->edPoints->setValue(30);
  w->btStartStop->click();
  ASSERT_TRUE(PumpUntil([] { return Points() >= 5; }, 20000));
  ASSERT_TRUE(Sweeping());
  const int gauge = w->sGauge1->value();
  EXPECT_GT(gauge, 0);
  for (QWidget* c : std::initializer_list<QWidget*>{w->btDelete, w->btCalculate, w->edPercent, w->btClose, w->edPoints,
                                                    w->cbInterface, forms->fmMain->Constants->btCal1U})
    EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  w->btCalculateClick();
  w->btDeleteClick();
  w->btCalculate->click();
  forms->fmMain->Constants->btCal1U->click();
  EXPECT_TRUE(Sweeping());
  EXPECT_EQ(UnitU1()[0], 1.0f);  // nothing wrote the fit or anything else
  ASSERT_TRUE(PumpUntil(Idle, 60000));
  EXPECT_GT(w->sGauge1->value(), gauge);
  EXPECT_EQ(Points(), 30);
  EXPECT_EQ(w->State(), ox::calibration::RunState::kWritten);
  EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
  w->close();
}

// On a slow unit the Calculate's verified write runs long on the wizard's worker: meanwhile the
// window's thread keeps serving its timers and painting, a press that would start another step
// starts nothing, and Close takes the window away at once while the write still ends verified.
TEST_F(Calibr, TheCalculatesWriteLeavesTheWindowThreadFree) {
  Fresh();
  TfmCalibr* w = forms->fmCalibr.get();
  w->edPoints->setValue(5);
  w->btStartStop->click();
  ASSERT_TRUE(PumpUntil(Idle, 20000));
  ASSERT_EQ(w->State(), ox::calibration::RunState::kWritten);
  forms->fmMain->Link.CloseUnitLink();
  ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, "[device]\nreply_delay_ms = 1500\n"));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++ticks;
    w->repaint();
  });
  tick.start(1);

  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed meanwhile" : "left open");
    boxes_.texts.clear();
    w->btCalculate->click();
    ASSERT_TRUE(w->UnitJobRunning());
    for (QWidget* c : std::initializer_list<QWidget*>{w->btStartStop, w->btCalculate, w->btDelete, w->edPoints,
                                                      forms->fmMain->btNext, forms->fmMain->Constants->btCal1U})
      EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_TRUE(w->btClose->isEnabled());
    w->btStartStopClick();
    w->btCalculateClick();
    w->btDeleteClick();
    if (close) {
      w->btClose->click();
      EXPECT_FALSE(w->isVisible());
      EXPECT_FALSE(forms->fmGraph->isVisible());
      EXPECT_FALSE(forms->fmMain->btNext->isEnabled());  // the main window takes over at the end
    }
    const int before = ticks;
    ASSERT_TRUE(PumpUntil([&] { return ticks >= before + 5 || !w->UnitJobRunning(); }, 20000));
    EXPECT_TRUE(w->UnitJobRunning()) << "the write ended before the window's timer ran five times";
    ASSERT_TRUE(PumpUntil([&] { return !w->UnitJobRunning(); }, 60000));
    EXPECT_EQ(w->State(), ox::calibration::RunState::kWritten);
    EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
    const auto& d = forms->fmMain->Document.constants;
    EXPECT_EQ(UnitU1(), (std::array<float, 4>{d.U_slope[0], d.U_int[0], d.DAC_U_slope[0], d.DAC_U_int[0]}));
    EXPECT_EQ(w->isVisible(), !close);
    EXPECT_EQ(forms->fmMain->btNext->isEnabled(), close);
    if (!close) {
      EXPECT_TRUE(w->btCalculate->isEnabled());
      EXPECT_TRUE(w->btStartStop->isEnabled());
    }
  }
}

// A window destroyed with its Calculate owed (without its close, as at the program's end) hands
// the put-back to the wizard's worker: the destructor returns at once, and the unit and page 3
// hold the constants from before the run again.
TEST_F(Calibr, ADestroyedWindowPutsBackOnTheWorker) {
  const std::array<float, 4> start = Fresh();
  TfmCalibr* w = forms->fmCalibr.get();
  w->edPoints->setValue(5);
  w->btStartStop->click();
  ASSERT_TRUE(PumpUntil([w] { return w->State() == ox::calibration::RunState::kCalculating; }, 20000));
  w->CalculateTimer->stop();
  ASSERT_NE(UnitU1(), start);  // the sweep's identity
  forms->fmMain->SetCalibrationSettings(nullptr);
  forms->fmCalibr.reset();
  EXPECT_TRUE(forms->fmMain->UnitJobRunning());  // handed over, not waited for
  ASSERT_TRUE(PumpUntil([] { return !forms->fmMain->UnitJobRunning(); }, 30000));
  EXPECT_EQ(UnitU1(), start);
  EXPECT_TRUE(boxes_.texts.empty()) << boxes_.texts.front();
  EXPECT_EQ(forms->fmMain->Document.constants.U_slope[0], start[0]);
}

// Fewer than two points cannot be fitted: refused before anything starts.
TEST_F(Calibr, FewerThanTwoPointsAreRefusedBeforeTheStart) {
  Open(0);
  for (int points : {0, 1}) {
    boxes_.texts.clear();
    forms->fmCalibr->edPoints->setValue(points);
    forms->fmCalibr->btStartStop->click();
    EXPECT_FALSE(forms->fmCalibr->Busy());
    EXPECT_EQ(boxes_.texts, std::vector<std::string>{"Calibration|N Points must be at least 2."});
  }
  forms->fmCalibr->close();
}

TEST_F(Calibr, InterfaceDefaultsBadInputAndAnAbsentLibrary) {
  Open(1);
  forms->fmCalibr->cbInterface->setCurrentIndex(1);
  EXPECT_EQ(forms->fmCalibr->sLabel1->text(), "GPIB Address");
  EXPECT_EQ(forms->fmCalibr->edCOM->text(), "22");
  forms->fmCalibr->cbInterface->setCurrentIndex(2);
  EXPECT_EQ(forms->fmCalibr->sLabel1->text(), "Visa Name");
  EXPECT_EQ(forms->fmCalibr->edCOM->text(), "V7_78");

  // GPIB chosen without a GPIB library: a clear message and the window idle again.
  forms->fmCalibr->cbInterface->setCurrentIndex(1);
  forms->fmCalibr->edPoints->setValue(5);
  forms->fmCalibr->btStartStop->click();
  ASSERT_TRUE(PumpUntil(Idle));
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_NE(boxes_.texts[0].find("GPIB is not available"), std::string::npos) << boxes_.texts[0];
  EXPECT_TRUE(forms->fmCalibr->btClose->isEnabled());
  EXPECT_EQ(forms->fmGraph->Pole1->CurveBlock()[1]->Number(), 0);

  // A GPIB address that is not a number: nothing starts.
  boxes_.texts.clear();
  forms->fmCalibr->edCOM->setText("x2");
  forms->fmCalibr->btStartStop->click();
  EXPECT_EQ(forms->fmCalibr->btStartStop->text(), "Start");
  EXPECT_EQ(boxes_.texts, std::vector<std::string>{"Preferences|'x2' is not a valid integer value."});

  forms->fmCalibr->cbInterface->setCurrentIndex(0);
  EXPECT_EQ(forms->fmCalibr->sLabel1->text(), "COM Port");
  EXPECT_EQ(forms->fmCalibr->edCOM->text().toStdString(), meter_->PtyPath());
  forms->fmCalibr->close();
}

}  // namespace
