// The settings, calibration and save pages on the offscreen platform, driving the simulated unit
// through the real link layer. Time runs scaled so the long fixed waits take milliseconds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>

#include <sys/stat.h>

#include "app/core/fields.h"
#include "ui/core/initext.h"
#include "ui/core/numtext.h"
#include "app/core/preffile.h"
#include "app/forms.h"
#include "ui/look.h"
#include "app/page2_settings.h"
#include "app/page3_constants.h"
#include "app/page1_welcome.h"
#include "app/page4_save.h"
#include "ui/settings.h"
#include "calibration/tfmcalibr.h"
#include "app/tfmmain.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "ops/writes.h"
#include "protocol/commands.h"
#include "protocol/sendsafe.h"
#include "sim/sim.h"
#include "tests/support/enabled_all.h"
#include "tests/support/gui_app.h"

namespace fs = std::filesystem;
using ox::protocol::TEEConstThread;

namespace {

// The windows of the running case, made as the program makes them (app/forms.h).
std::unique_ptr<TForms> forms;

QApplication& App() { return ox::test::TestApp("test_pages", true); }

using Boxes = ox::test::BoxTexts;

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::array<std::uint8_t, 96> ConstBytes(const TEEConstThread& c) {
  std::array<std::uint8_t, 96> b;
  ox::protocol::EncodeConst(c, b.data());
  return b;
}

class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { App(); }

  void SetUp() override {
    // The simulated bus on the scaled clock.
    ox::Environment env = ox::ReadEnvironment();
    env.backend = "sim";
    config_dir_ = QString::fromLocal8Bit(env.config_dir.c_str());
    runtime_ = std::make_unique<ox::Runtime>(env, clock_);
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
    Load("[device]\nserial = FT5QX2AB\n");
    dir_ = fs::temp_directory_path() / ("ox_pages_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    Create();
  }

  // The six windows on the scaled clock, the simulated bus and the application's event loop.
  void Create() {
    forms = std::make_unique<TForms>(runtime_->context(), config_dir_);
    m = forms->fmMain.get();
    m->tStartTimer->stop();  // the pages open the unit themselves
    m->SetBoxUi(&boxes);
    m->PageUi = &boxes;
  }

  void TearDown() override {
    forms.reset();
    fs::remove_all(dir_);
  }

  void Load(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, scenario, &error)) << error;
  }
  ox::sim::UnitSnapshot Unit(int index = 0) {
    ox::sim::UnitSnapshot s;
    EXPECT_TRUE(ox::sim::GetUnit(*bus_, index, &s));
    return s;
  }

  template <class T = QWidget>
  T* W(const char* name) {
    T* w = m->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* Edit(const char* name) { return W<QLineEdit>(name); }
  // Types a text into an edit and leaves it, as the user does.
  void Type(const char* name, const QString& text) {
    QLineEdit* e = Edit(name);
    e->setText(text);
    emit e->editingFinished();
  }
  // Clicks a button and lets the operation it starts (if any) end.
  void Click(const char* name) {
    W<QPushButton>(name)->click();
    ASSERT_TRUE(Idle());
  }
  // Runs the window's events until no unit operation runs (bounded).
  bool Idle() {
    return ox::test::RunEventsUntil([this] { return !m->UnitJobRunning(); });
  }
  bool Busy() { return m->sProgressBar1->isVisibleTo(m) && !m->Settings->btGetData->isEnabled(); }
  QTabWidget* Inner() { return m->Constants->sPageControl2; }
  bool TabShown(int index) { return Inner()->isTabVisible(index); }
  QString Cell(int row, int column) { return m->Constants->StringGrid1->item(row - 1, column - 1)->text(); }
  bool SavePref(const fs::path& file) { return m->Save->SavePrefFile(QString::fromStdString(file.string())); }
  void OpenPref(const fs::path& file) {
    m->Welcome->OpenFile(QString::fromStdString(file.string()));
    ASSERT_TRUE(Idle());
  }

  // Lets the window's timers run until done() holds or a (real-time) bound passes.
  template <class Done>
  bool RunUntil(Done done, int real_ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < real_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
  }

  ox::ScaledClock clock_{20};
  std::unique_ptr<ox::Runtime> runtime_;  // after the clock it runs on
  ox::sim::Bus* bus_ = nullptr;
  QString config_dir_;
  Boxes boxes;
  TfmMain* m = nullptr;
  fs::path dir_;
};

// ---- page 2 ----

TEST_F(Pages, GetDataTicksBoxesAndShowsTheInnerPagesTheOptionsAllow) {
  Load("[device]\noptions = 0x09\n");  // PTSHOW + CH1DSBL
  Click("btGetData");
  EXPECT_TRUE(W<QCheckBox>("cbPTSHOW")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("cbCH1DSBL")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("cbHEATER")->isChecked());
  EXPECT_FALSE(TabShown(0));  // Channel1
  EXPECT_TRUE(TabShown(1));
  EXPECT_FALSE(TabShown(2));  // Heater
  EXPECT_TRUE(TabShown(3));
  EXPECT_TRUE(TabShown(4));
  const auto limits = Unit().working.limits;
  EXPECT_EQ(Edit("edCH2STEPI")->text().toStdString(), ox::app::FormatSingle(limits.CH2_STEP_I, '.'));
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(Pages, SetDataSendsLimitsThenTheOptionByte) {
  Click("btGetData");
  for (bool ticked : {true, false}) {
    for (const char* box : ox::app::kOptionNames) W<QCheckBox>(box)->setChecked(ticked);
    Edit("edHEATERSTEP")->setText(ticked ? "0.25" : "0.5");
    Click("btSetData");
    clock_.SleepMs(20);  // 0x70 is not answered: give it time to arrive
    EXPECT_EQ(Unit().working.options, ticked ? 0x1F : 0x00);
    EXPECT_EQ(Unit().working.limits.HEATER_STEP, ticked ? 0.25f : 0.5f);
  }
  // A limit passes through single precision on its way back.
  Click("btVIDERO");
  Click("btSetData");
  Edit("edCH1MAXU")->clear();
  Edit("edCH1MAXI")->clear();
  Click("btGetData");
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "99.9899978637695");
  EXPECT_EQ(Edit("edCH1MAXI")->text(), "100");
  EXPECT_EQ(Unit().working.options, ox::protocol::option::PTSHOW);
  EXPECT_TRUE(boxes.texts.empty());
}

// A limit that is no number is refused where it is typed: the box names it, the field shows the
// document's value again, and SetData sends the document whole.
TEST_F(Pages, PresetsFillThePageOnlyAndANonNumberIsRefusedAtItsField) {
  Click("btVUD");
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "0");
  EXPECT_EQ(Edit("edCH2MINU")->text(), "-99.99");
  EXPECT_EQ(Edit("edHEATERSTEP")->text(), "0.01");
  EXPECT_TRUE(W<QCheckBox>("cbCH1DSBL")->isChecked());
  const auto before = Unit().working;
  EXPECT_EQ(before.options, 0x07);  // nothing sent by the preset

  Type("edCH2MINI", "abc");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "'abc' is not a valid floating point value (CH2_MIN_I).");
  EXPECT_EQ(Edit("edCH2MINI")->text(), "-100");
  EXPECT_EQ(m->Document.limits.CH2_MIN_I, -100.0f);
  EXPECT_EQ(Unit().working.options, before.options);  // a refused edit sends nothing
  Type("edCH1MAXU", "2.5");
  Click("btSetData");
  clock_.SleepMs(20);
  EXPECT_EQ(boxes.texts.size(), 1u);
  const auto after = Unit().working;
  EXPECT_EQ(after.options, 0x0E);
  EXPECT_EQ(after.limits.CH1_MAX_U, 2.5f);
  EXPECT_EQ(after.limits.CH2_MIN_I, -100.0f);
  EXPECT_EQ(after.limits.HEATER_STEP, 0.01f);

  // A text left in a field (not yet left, or put there by another window) is taken by SetData,
  // or refused there with the same box; the write goes on with the document.
  boxes.texts.clear();
  Edit("edCH2MAXI")->setText("12a");
  Edit("edCH2STEPI")->setText("0.5");
  Click("btSetData");
  clock_.SleepMs(20);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "'12a' is not a valid floating point value (CH2_MAX_I).");
  EXPECT_EQ(Edit("edCH2MAXI")->text(), "100");
  EXPECT_EQ(Unit().working.limits.CH2_MAX_I, 100.0f);
  EXPECT_EQ(Unit().working.limits.CH2_STEP_I, 0.5f);
  boxes.texts.clear();

  // Numbers follow the user's decimal separator both ways.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Click("btVIDERO");
  EXPECT_EQ(Edit("edCH2MINU")->text(), "-99,99");
  Click("btSetData");
  Click("btGetData");
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(Edit("edCH1STEPI")->text(), "0,0500000007450581");
  EXPECT_EQ(Unit().working.limits.CH2_MIN_U, -99.99f);
}

// The save runs busy and ends idle; with the unit gone it ends all the same, every control as it
// was before.
TEST_F(Pages, SaveEEPROMEndsIdleAlsoWhenTheUnitIsGone) {
  Click("btVIDERO");
  Click("btSetData");
  W<QPushButton>("btSaveEEPROM2")->click();
  EXPECT_TRUE(Busy());
  ASSERT_TRUE(RunUntil([&] { return !Busy(); }));
  EXPECT_TRUE(m->Constants->btSetCalibrData->isEnabled());
  const auto unit = Unit();
  EXPECT_EQ(unit.saves, 1);
  EXPECT_EQ(unit.eeprom.limits.CH1_MAX_U, 99.99f);

  std::map<std::string, bool> before;
  for (const char* name : oxtest::kEnabledAllNames) {
    QWidget* w = m->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    before[name] = w->isEnabled();
  }
  ASSERT_TRUE(ox::sim::Unplug(*bus_, 0));
  W<QPushButton>("btSaveEEPROM")->click();
  // Every control that would start another operation is off meanwhile; Close is not.
  for (const char* name : oxtest::kEnabledAllNames)
    EXPECT_EQ(m->findChild<QWidget*>(name)->isEnabled(), std::string(name) == "btClose") << name;
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(m->sProgressBar1->isVisibleTo(m));
  for (const char* name : oxtest::kEnabledAllNames)
    EXPECT_EQ(m->findChild<QWidget*>(name)->isEnabled(), before[name]) << name;
  EXPECT_EQ(Unit().saves, 1);
}

// Reboot sends no wait and keeps the link; the unit restarts from its EEPROM, deaf for a moment,
// so a read at once may lose its first reply to the 5 s bound, but the limits come back saved.
TEST_F(Pages, RebootDropsUnsavedValuesAndKeepsTheLink) {
  Click("btGetData");
  const auto eeprom = Unit().eeprom;
  ASSERT_NE(eeprom.limits.CH1_MAX_U, 99.99f);
  Click("btVIDERO");
  Click("btSetData");
  clock_.SleepMs(20);
  ASSERT_EQ(Unit().working.limits.CH1_MAX_U, 99.99f);

  Click("btReboot2");
  EXPECT_TRUE(m->Link.IsOpen());
  // The command needs its line time to reach the unit; give it a bounded moment.
  for (int i = 0; i < 50 && Unit().reboots == 0; ++i) clock_.SleepMs(10);
  EXPECT_EQ(Unit().reboots, 1);
  Click("btGetData");
  EXPECT_EQ(Edit("edCH1MAXU")->text().toStdString(), ox::app::FormatSingle(eeprom.limits.CH1_MAX_U, '.'));
  EXPECT_EQ(Unit().working.limits.CH1_MAX_U, eeprom.limits.CH1_MAX_U);
  EXPECT_TRUE(boxes.texts.empty());
}

// ---- page 3: constants ----

TEST_F(Pages, ConstantsNanRuleAndFixedSensorConstants) {
  Load("[device]\noptions = 0x1F\n");  // every channel disabled: only the Channel2 fallback
  // An unprogrammed unit: every constant NaN.
  m->Link.GetFTDevice();
  TEEConstThread nan;
  for (int i = 0; i < ox::app::kConstCount; ++i) ox::app::ConstField(nan, i) = std::numeric_limits<float>::quiet_NaN();
  auto bytes = ConstBytes(nan);
  ASSERT_TRUE(m->Link.SendCommand(ox::protocol::cmd::kPutConst, bytes.data(), 96));
  clock_.SleepMs(50);

  Click("btGetCalibrData");
  for (const char* name : ox::app::kConstEdits) EXPECT_EQ(Edit(name)->text(), "NAN") << name;
  Edit("edUslope1")->setText("x NAN y");  // capital NAN anywhere counts
  Click("btSetCalibrData");
  TEEConstThread sent = Unit().working.constants;
  for (int i = 0; i < ox::app::kConstCount; ++i) EXPECT_EQ(ox::app::ConstField(sent, i), 0.0f) << i;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(sent.R_slope), 0x3C0298E1u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(sent.R_int), 0xC302EEC8u);
  // The page then shows what the unit holds: the zeros that went, not "NAN".
  for (const char* name : ox::app::kConstEdits) EXPECT_EQ(Edit(name)->text(), "0") << name;
  EXPECT_EQ(ConstBytes(ox::protocol::ConstantsToSend(m->Document.constants)), ConstBytes(sent));
  EXPECT_EQ(m->Document.constants.U_slope[0], 0.0f);

  // Lower-case nan is no number: refused where it is typed, the field shows the document's
  // value again.
  Click("btGetCalibrData");
  ASSERT_TRUE(m->Link.SendCommand(ox::protocol::cmd::kPutConst, bytes.data(), 96));
  clock_.SleepMs(50);
  Click("btGetCalibrData");
  Type("edUslope1", "nan");
  EXPECT_EQ(Edit("edUslope1")->text(), "NAN");
  EXPECT_TRUE(std::isnan(m->Document.constants.U_slope[0]));
  // A field holding a text that is no number cannot stop a constants write part-way: every
  // constant goes, as the document holds it.
  for (const char* name : ox::app::kConstEdits) Type(name, "1.5");
  Edit("edUslope1")->setText("2");
  Edit("edDACUinter2")->setText("12a");
  Click("btSetCalibrData");
  EXPECT_EQ(Edit("edDACUinter2")->text(), "1.5");
  const TEEConstThread written = Unit().working.constants;
  EXPECT_EQ(written.U_slope[0], 2.0f);
  EXPECT_EQ(written.DAC_U_slope[1], 1.5f);
  EXPECT_EQ(written.DAC_U_int[1], 1.5f);
  EXPECT_EQ(written.P_int, 1.5f);
  EXPECT_EQ(ConstBytes(written), ConstBytes(ox::protocol::ConstantsToSend(m->Document.constants)));
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(boxes.texts.empty());
}

// A typed constant that makes the constants record's frame end in the start byte (on the
// simulated unit's own constants): one Single of the record goes moved by one unit in the last
// place, the write succeeds, and every field shows what the unit holds, not what was typed.
TEST_F(Pages, AConstantWhoseFrameMustMoveShowsAsTheUnitHoldsIt) {
  Click("btGetCalibrData");
  const TEEConstThread before = Unit().working.constants;
  TEEConstThread typed = before;
  typed.U_slope[0] = 0.3100012242794037f;
  const auto bytes = ConstBytes(ox::protocol::ConstantsToSend(typed));
  ASSERT_EQ(ox::protocol::CheckByte(ox::protocol::cmd::kPutConst, bytes.data(), 96), 0xC0);
  Type("edUslope1", "0.3100012242794037");
  Click("btSetCalibrData");
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  const TEEConstThread held = Unit().working.constants;
  int moved = 0;
  for (int i = 0; i < ox::app::kConstCount; ++i) {
    const float h = ox::app::ConstField(held, i), t = ox::app::ConstField(typed, i);
    moved += std::bit_cast<std::uint32_t>(h) != std::bit_cast<std::uint32_t>(t);
    EXPECT_EQ(Edit(ox::app::kConstEdits[i])->text().toStdString(), ox::app::FormatSingle(h, '.')) << i;
  }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(ConstBytes(ox::protocol::ConstantsToSend(m->Document.constants)), ConstBytes(held));
}

// A read that hides the active inner page makes Channel2 active, never the next tab shown.
TEST_F(Pages, GetDataLeavesAHiddenInnerPageForChannel2) {
  struct Case {
    const char* options;
    int active, expected;
  } cases[] = {
      {"0x08", 0, 1},  // CH1DSBL on Channel1
      {"0x01", 2, 1},  // Heater hidden, Pressure shown: still Channel2
      {"0x03", 2, 2},  // the active page stays shown: no switch
      {"0x18", 0, 1},  // every tab hidden: Channel2 all the same
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 5; ++i) Inner()->setTabVisible(i, true);
    Inner()->setCurrentIndex(c.active);
    m->Link.CloseUnitLink();  // a new bus: the read opens the unit again
    Load(std::string("[device]\noptions = ") + c.options + "\n");
    Click("btGetCalibrData");
    EXPECT_EQ(Inner()->currentIndex(), c.expected) << c.options;
    EXPECT_FALSE(Busy());
  }
}

// ---- page 3: pressure and temperature ----

TEST_F(Pages, TableButtonsAndPressureArithmetic) {
  Click("btGetCalibrData");
  Click("sButton4");  // Empty Table
  EXPECT_EQ(Cell(1, 1), "0");
  EXPECT_EQ(Cell(2, 2), "662");
  EXPECT_EQ(Cell(51, 1), "33098");
  EXPECT_EQ(Cell(100, 2), "65535");
  m->Constants->CopytoClipboard1->trigger();
  const QString clip = QApplication::clipboard()->text();
  EXPECT_EQ(clip.count("\r\n"), 100);
  EXPECT_TRUE(clip.startsWith("0\t0\r\n662\t662\r\n"));

  W<QDoubleSpinBox>("edTemp")->setValue(4.2);
  Edit("edTempADC")->setText("1.56763");
  Click("sButton1");  // Calculate Table, then the constants and table go to the unit
  EXPECT_EQ(Cell(1, 1), "16489");
  EXPECT_EQ(Cell(1, 2), "325");
  EXPECT_FALSE(Busy());
  EXPECT_EQ(Unit().working.table.adc[0], 16489);
  EXPECT_EQ(Unit().working.table.temp[0], 325.0f);

  m->Document.pressure.adc1 = 30000;
  m->Document.pressure.adc2 = 10000;
  Click("sButton2");  // Calculate; the edits then show what the unit holds
  EXPECT_EQ(Edit("edPslope")->text(), "0.0494999997317791");
  EXPECT_EQ(Edit("edPinter")->text(), "-485");
  EXPECT_EQ(Unit().working.constants.P_slope, 0.0495f);
  EXPECT_EQ(Unit().working.constants.P_int, -485.0f);

  m->Document.pressure.adc2 = 30000;
  Edit("edPslope")->setText("7");
  const auto before = ConstBytes(Unit().working.constants);
  Click("sButton2");
  // The constants read ran (so the edit shows the unit's value again); nothing was sent.
  EXPECT_EQ(Edit("edPslope")->text(), "0.0494999997317791");
  EXPECT_EQ(ConstBytes(Unit().working.constants), before);
  EXPECT_TRUE(boxes.texts.empty());
}

// A cell that is no value of its column is refused where it is typed; the table write then
// sends the document's table whole and ends idle. A cell that is one goes with it.
TEST_F(Pages, ABadTableCellIsRefusedAndTheTableStillGoes) {
  Click("btGetCalibrData");
  const QString before = Cell(11, 1);
  m->Constants->StringGrid1->item(10, 0)->setText("12.5");
  EXPECT_EQ(Cell(11, 1), before);
  m->Constants->StringGrid1->item(20, 1)->setText("x");
  m->Constants->StringGrid1->item(29, 1)->setText("77.25");
  m->Constants->StringGrid1->item(39, 0)->setText("70000");  // the low 16 bits travel
  Click("btSetCalibrData");
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(m->Constants->btSetCalibrData->isEnabled());
  const auto table = Unit().working.table;
  EXPECT_EQ(QString::number(table.adc[10]), before);
  EXPECT_EQ(table.temp[29], 77.25f);
  EXPECT_EQ(table.adc[39], 70000 & 0xFFFF);
  EXPECT_EQ(m->Document.table.adc[39], 70000);
}

TEST_F(Pages, CalibrationsOnTheSimulatorFindItsHiddenModel) {
  Load("[device]\noptions = 0x01\n");
  ox::sim::TrueModel truth;
  ASSERT_TRUE(ox::sim::GetTrueModel(*bus_, 0, &truth));

  // Pressure: two known points.
  truth.pressure_mbar = 1000;
  ASSERT_TRUE(ox::sim::SetTrueModel(*bus_, 0, truth));
  Click("btReadADC1");
  truth.pressure_mbar = 10;
  ASSERT_TRUE(ox::sim::SetTrueModel(*bus_, 0, truth));
  Click("btReadADC2");
  const double a = Edit("edADC1")->text().toDouble(), b = Edit("edADC2")->text().toDouble();
  EXPECT_NEAR(a, (1000 - truth.adc_pressure.offset) / truth.adc_pressure.gain, 2);
  EXPECT_NEAR(b, (10 - truth.adc_pressure.offset) / truth.adc_pressure.gain, 2);
  Click("sButton2");
  auto c = Unit().working.constants;
  EXPECT_NEAR(c.P_slope, truth.adc_pressure.gain, 1e-5);
  EXPECT_NEAR(c.P_int, truth.adc_pressure.offset, 0.3);

  // Temperature: the sensor at 4.2 K; the table must then read 4.2 K at the sensor's code.
  truth.sensor_value = 36000;
  ASSERT_TRUE(ox::sim::SetTrueModel(*bus_, 0, truth));
  W<QDoubleSpinBox>("edTemp")->setValue(4.2);
  Click("sButton3");  // Read ADC, with the fixed sensor constants the last write sent
  Click("sButton1");
  EXPECT_FALSE(Busy());
  const auto table = Unit().working.table;
  const double code = (truth.sensor_value - truth.adc_sensor.offset) / truth.adc_sensor.gain;
  double t = std::numeric_limits<double>::quiet_NaN();
  for (int r = 0; r + 1 < 100; ++r) {
    if (code >= table.adc[r] && code <= table.adc[r + 1])
      t = table.temp[r] + (code - table.adc[r]) / (table.adc[r + 1] - table.adc[r]) * (table.temp[r + 1] - table.temp[r]);
  }
  EXPECT_NEAR(t, 4.2, 0.05);
  EXPECT_TRUE(boxes.texts.empty());
}

// A silent unit holds "Read ADC" for the whole measurement bound (2 s); the wait runs on the unit
// worker, so the window processes its events meanwhile: a timer due during the wait runs before
// the wait gives up.
TEST_F(Pages, WindowStaysResponsiveWhileTheMeasurementWaitRuns) {
  Load("[device]\nsilent = 1\n");
  bool ran = false;
  bool box_already_shown = false;
  double ran_at = -1;
  const double start = clock_.NowMs();
  QTimer::singleShot(5, [&] {
    ran = true;
    box_already_shown = !boxes.texts.empty();
    ran_at = clock_.NowMs() - start;
  });
  Click("sButton3");
  EXPECT_TRUE(ran) << "the timer did not run during the wait";
  EXPECT_FALSE(box_already_shown);
  EXPECT_LT(ran_at, ox::protocol::kMeasurementWaitMs);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], ox::protocol::kNoMeasurementText);
  EXPECT_GE(clock_.NowMs() - start, ox::protocol::kMeasurementWaitMs);
  EXPECT_EQ(Edit("edTempADC")->text(), "");
}

// ---- one operation at a time ----

// On a slow unit a write runs long; every way into another operation meanwhile (a disabled
// button's click, or its handler reached some other way) starts nothing, and the write ends
// verified with the unit holding what was sent.
TEST_F(Pages, AClickDuringAnOperationStartsNothing) {
  Load("[device]\nreply_delay_ms = 1500\n");
  Click("btGetData");
  Click("btVIDERO");
  W<QPushButton>("btSetData")->click();
  ASSERT_TRUE(m->UnitJobRunning());
  const QString report = m->Welcome->lbCount->text();
  for (const char* name : {"btGetData", "btSetData", "btSaveEEPROM", "btGetCalibrData", "btReEnumerate"})
    W<QPushButton>(name)->click();
  m->Settings->btGetDataClick();
  m->Settings->btSaveEEPROMClick();
  m->Settings->btRebootClick();
  m->Constants->btGetCalibrDataClick();
  m->Constants->btSetCalibrDataClick();
  m->Welcome->ReEnumerate();
  ASSERT_TRUE(Idle());
  QCoreApplication::processEvents();
  EXPECT_FALSE(m->UnitJobRunning());
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  const auto unit = Unit();
  EXPECT_EQ(unit.working.limits.CH1_MAX_U, 99.99f);
  EXPECT_EQ(unit.saves, 0);
  EXPECT_EQ(unit.reboots, 0);
  EXPECT_EQ(m->Welcome->lbCount->text(), report);
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "99.9899978637695");  // what the unit holds
}

// Closing the window while an operation waits on a silent unit ends the operation within the
// stop flag's bound; the window goes, no box follows, and the link is closed.
TEST_F(Pages, CloseDuringAnOperationEndsItAndTheWindowGoes) {
  Load("[device]\nsilent = 1\n");
  m->show();
  W<QPushButton>("btGetCalibrData")->click();
  ASSERT_TRUE(m->UnitJobRunning());
  EXPECT_TRUE(m->btClose->isEnabled());
  QElapsedTimer t;
  t.start();
  m->btClose->click();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(m->isVisible());
  EXPECT_FALSE(m->Link.IsOpen());
  ASSERT_TRUE(Idle());
  QCoreApplication::processEvents();
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

// A unit that leaves the bus part-way through the table write: the window is usable again, and
// one box says which pages the unit now holds and that the rest are the old ones.
TEST_F(Pages, UnplugDuringTheTableWriteSaysWhichPagesTheUnitHolds) {
  Click("btGetCalibrData");
  const QString before = m->Welcome->lbCount->text();
  std::map<std::string, bool> enabled;
  for (const char* name : oxtest::kEnabledAllNames) enabled[name] = m->findChild<QWidget*>(name)->isEnabled();
  // A new table whose first page differs from the unit's: the unit leaves once that page is in.
  for (auto& code : m->Document.table.adc) code = std::uint16_t(code + 1);
  const auto first_code = m->Document.table.adc[0];
  W<QPushButton>("btSetCalibrData")->click();
  ASSERT_TRUE(RunUntil([&] { return Unit().working.table.adc[0] == first_code || !m->UnitJobRunning(); }, 20000));
  ASSERT_TRUE(ox::sim::Unplug(*bus_, 0));
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(Busy());
  EXPECT_FALSE(m->sProgressBar1->isVisibleTo(m));
  for (const char* name : oxtest::kEnabledAllNames)
    EXPECT_EQ(m->findChild<QWidget*>(name)->isEnabled(), enabled[name]) << name;
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("The unit now holds pages 1 to "), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("the rest are its old ones"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(m->Welcome->lbCount->text(), before);
}

// A page of a unit that did not send its part: a value typed there stays in its field, but
// SetData sends nothing and says which part is missing, also when every field of it was typed.
TEST_F(Pages, TypingOneConstantOnAnUnreadPageSendsNothing) {
  Load("[device]\nmute = 0x43\n");
  const auto before = ConstBytes(Unit().working.constants);
  Click("btGetCalibrData");
  EXPECT_FALSE(m->Document.has_constants);
  Type("edUslope1", "0.31");
  EXPECT_EQ(Edit("edUslope1")->text(), "0.31");
  EXPECT_FALSE(m->Document.has_constants);
  Click("btSetCalibrData");
  EXPECT_FALSE(m->UnitJobRunning());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], ox::ops::MissingPart(ox::protocol::UnitDocument{}, ox::protocol::kConstantsPart));
  clock_.SleepMs(50);
  EXPECT_EQ(ConstBytes(Unit().working.constants), before);

  boxes.texts.clear();
  forms.reset();
  Load("[device]\nmute = 0x4C\n");
  Create();
  const auto limits = ox::protocol::LimitsToArray(Unit().working.limits);
  Click("btGetData");
  EXPECT_FALSE(m->Document.has_settings);
  for (const char* name : ox::app::kLimitEdits) Type(name, "5");
  Click("btSetData");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], ox::ops::MissingPart(ox::protocol::UnitDocument{}, ox::protocol::kSettingsPart));
  clock_.SleepMs(50);
  EXPECT_EQ(ox::protocol::LimitsToArray(Unit().working.limits), limits);
}

// Discovery that finds another unit in the first one's place: what the pages held of the first
// is not the second's, so a SetData after a read the second did not answer sends nothing. The
// same unit found again keeps what was read of it.
TEST_F(Pages, ConstantsReadFromOneUnitNeverGoToAnotherFoundInItsPlace) {
  Load("[device]\nserial = FIRST001\n");
  m->Welcome->ReEnumerate();
  ASSERT_TRUE(Idle());
  Click("btGetCalibrData");
  m->Welcome->ReEnumerate();
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(m->Document.has_constants);
  EXPECT_EQ(m->Document.constants_origin, ox::protocol::UnitDocument::Origin::kUnit);

  Load("[device]\nserial = SECOND01\nmute = 0x43\n"
       "constants = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,0.5,-0.5,17,18,19,20,21,22\n");
  const auto before = ConstBytes(Unit().working.constants);
  m->Welcome->ReEnumerate();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Edit("edUslope1")->text(), "");
  Click("btGetCalibrData");  // not answered
  boxes.texts.clear();
  Click("btSetCalibrData");
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], ox::ops::MissingPart(ox::protocol::UnitDocument{}, ox::protocol::kConstantsPart));
  clock_.SleepMs(50);
  EXPECT_EQ(ConstBytes(Unit().working.constants), before);
}

// ---- preference files ----

TEST_F(Pages, PrefFileSavedFromOneUnitRestoresIntoAnother) {
  const std::string first =
      "[device]\nserial = FIRST001\noptions = 0x03\n"
      "constants = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,0.5,-0.5,17,18,19,20,21,22\n"
      "table_adc = 100,200,300\ntable_temp = 1.5,2.5,3.5\n";
  Load(first);
  Click("btGetData");
  Click("btGetCalibrData");
  Click("btVIDERO");  // PTSHOW only
  Click("sButton4");  // Empty Table
  const fs::path file = dir_ / "unit.pref";
  ASSERT_TRUE(SavePref(file));
  auto bytes = ReadAll(file);
  ASSERT_EQ(bytes.size(), 1081u);
  const std::vector<std::uint8_t> prefix = {0x01, 0x09, 0x08, 0x08, 0x08, 0x08, 0x0F, 0xE1, 0xFA,
                                            0xC7, 0x42, 0x0F, 0xE1, 0xFA, 0xC7, 0xC2, 0x0F, 0x0A,
                                            0xD7, 0x23, 0x3C, 0x0F, 0x00, 0x00, 0xC8, 0x42};
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
  Click("btSetData");
  Click("btSetCalibrData");
  const auto source = Unit().working;

  // A second unit on a fresh bus, a fresh window.
  forms.reset();
  Load("[device]\nserial = SECOND02\noptions = 0x10\n");
  Create();
  m->show();
  QCoreApplication::processEvents();
  const int width = m->width();
  OpenPref(file);
  EXPECT_FALSE(Busy());
  QCoreApplication::processEvents();
  EXPECT_EQ(m->width(), width) << "the wide busy bar stays inside the window";
  EXPECT_TRUE(m->btNext->isVisible());
  const auto restored = Unit().working;
  EXPECT_EQ(restored.options, source.options);
  EXPECT_EQ(ox::protocol::LimitsToArray(restored.limits), ox::protocol::LimitsToArray(source.limits));
  EXPECT_EQ(ConstBytes(restored.constants), ConstBytes(source.constants));
  EXPECT_EQ(restored.table.adc, source.table.adc);
  EXPECT_EQ(restored.table.temp, source.table.temp);

  const fs::path again = dir_ / "again.pref";
  ASSERT_TRUE(SavePref(again));
  EXPECT_EQ(ReadAll(again), bytes);
  // A field that is not a number never reaches the document: the save writes what it holds.
  Type("edPinter", "oops");
  ASSERT_TRUE(SavePref(again));
  EXPECT_EQ(ReadAll(again), bytes);

  // A window that has read nothing holds nothing to save: the box names the first empty field
  // and the earlier file stays as it was.
  forms.reset();
  Create();
  EXPECT_FALSE(SavePref(again));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "'' in CH1_MAX_U is not a valid number. The file \"" + again.string() + "\" was not written.");
  EXPECT_EQ(ReadAll(again), bytes);
}

// A file holding infinities and a negative zero loads, goes to the unit, and saves back to the
// same bytes: the pages read back what they show.
TEST_F(Pages, InfinitiesAndNegativeZeroGoThroughLoadSendAndSave) {
  Click("btGetData");
  Click("btGetCalibrData");
  const fs::path file = dir_ / "odd.pref";
  ASSERT_TRUE(SavePref(file));
  auto read = ox::app::ReadPrefFile(file.string(), ox::app::PrefKind::Pref);
  ASSERT_TRUE(read) << read.reason();
  ox::app::PrefData& d = *read;
  d.limits[0] = std::numeric_limits<float>::infinity();    // CH1_MAX_U
  d.limits[1] = -std::numeric_limits<float>::infinity();   // CH1_MIN_U
  d.constants[0] = -0.0f;                                  // edUslope1
  d.constants[2] = std::numeric_limits<float>::infinity(); // edDACUslope1
  d.temp[0] = -std::numeric_limits<float>::infinity();
  const auto written = ox::app::WriteFileReplacing(file.string(), ox::app::EncodePref(d));
  ASSERT_TRUE(written) << written.reason();

  OpenPref(file);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "INF");
  EXPECT_EQ(Edit("edUslope1")->text(), "-0");
  const auto unit = Unit().working;
  EXPECT_EQ(unit.limits.CH1_MAX_U, std::numeric_limits<float>::infinity());
  EXPECT_EQ(unit.limits.CH1_MIN_U, -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::signbit(unit.constants.U_slope[0]));
  EXPECT_EQ(unit.table.temp[0], -std::numeric_limits<float>::infinity());

  const fs::path again = dir_ / "again.pref";
  ASSERT_TRUE(SavePref(again));
  EXPECT_EQ(ReadAll(again), ReadAll(file));
}

TEST_F(Pages, BadAndOlderFilesChangeOnlyWhatTheyShould) {
  Click("btGetData");
  Click("btGetCalibrData");
  const auto unit = Unit().working;
  const QString limit = Edit("edCH1MAXU")->text();
  const QString constant = Edit("edIslope1")->text();

  // Capital ".PREF" is read as the older kind and fails on its first Boolean; a truncated file
  // fails at its end. Neither changes a control or sends anything.
  Click("btVIDERO");
  Click("sButton4");
  const fs::path good = dir_ / "u.pref";
  ASSERT_TRUE(SavePref(good));
  auto bytes = ReadAll(good);
  const fs::path capital = dir_ / "U.PREF";
  fs::copy_file(good, capital);
  const fs::path truncated = dir_ / "short.pref";
  std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 600);
  Type("edCH1MAXU", limit);
  for (const fs::path& bad : {capital, truncated}) {
    boxes.texts.clear();
    OpenPref(bad);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(bad.string()), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find(bad == capital ? "code 0x09, where a Single" : "end at byte 600"),
              std::string::npos) << boxes.texts[0];
    EXPECT_EQ(Edit("edCH1MAXU")->text(), limit);
    EXPECT_EQ(Edit("edIslope1")->text(), constant);
    EXPECT_EQ(Cell(2, 1), "662");
    EXPECT_EQ(Unit().working.limits.CH1_MAX_U, unit.limits.CH1_MAX_U);
    EXPECT_EQ(ConstBytes(Unit().working.constants), ConstBytes(unit.constants));
  }

  // An older ".bbc" file: current-side constants first; boxes and limits stay, only constants
  // and the table go to the unit.
  ox::app::ValueWriter w;
  w.ListStart();
  for (int i = 0; i < 24; ++i) w.Single(float(i + 1));
  for (int r = 0; r < 100; ++r) {
    w.Int(1000 + r);
    w.Single(float(r) + 0.5f);
  }
  w.ListEnd();
  const fs::path bbc = dir_ / "old.bbc";
  std::ofstream(bbc, std::ios::binary).write(reinterpret_cast<const char*>(w.bytes().data()), w.bytes().size());
  boxes.texts.clear();
  OpenPref(bbc);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(Edit("edIslope1")->text(), "1");
  EXPECT_EQ(Edit("edUslope1")->text(), "5");
  EXPECT_EQ(Edit("edPinter")->text(), "22");
  EXPECT_EQ(Edit("edCH1MAXU")->text(), limit);
  const auto after = Unit().working;
  EXPECT_EQ(after.options, unit.options);
  EXPECT_EQ(after.limits.CH1_MAX_U, unit.limits.CH1_MAX_U);
  EXPECT_EQ(after.constants.I_slope[0], 1.0f);
  EXPECT_EQ(after.constants.U_slope[0], 5.0f);
  EXPECT_EQ(after.table.adc[99], 1099);
  EXPECT_EQ(after.table.temp[99], 99.5f);
}

// Whether a label's area holds its whole text, wrapped as the label wraps it.
bool TextFits(const QLabel* l) {
  QString text = l->text();
  text.remove('\r');
  const QRect room = l->contentsRect();
  const int wrap = l->wordWrap() ? Qt::TextWordWrap : 0;
  const QRect need = l->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                   wrap | Qt::AlignLeft | Qt::AlignTop, text);
  return need.width() <= room.width() && need.height() <= room.height();
}

// The main window at its own size (client area 577 x 297) with two units on the bus: the
// discovery report with its two refusal lines is whole and clear of the buttons, and each page's
// tab bar shows every tab without scrolling. Pictures of each page when OX_SHOTS_DIR is set.
TEST_F(Pages, WindowSizePicturesKeepEveryTextReadable) {
  Load("[device]\n[device]\n");
  EXPECT_EQ(QFontInfo(QApplication::font()).pixelSize(), 11);  // the program's 8-point sans
  m->resize(577, 297);
  m->show();
  ASSERT_EQ(m->size(), QSize(577, 297));
  m->Welcome->ReEnumerate();
  ASSERT_TRUE(Idle());
  QLabel* report = m->Welcome->lbCount;
  ASSERT_TRUE(report->text().endsWith("Убедитесь, что устройство подключено и оно только одно."));
  // The label's own area holds its text, and no button covers that area.
  const QRect text_area(report->mapTo(m, QPoint(0, 0)), report->size());
  EXPECT_TRUE(m->rect().contains(text_area));
  for (QPushButton* b : m->Welcome->findChildren<QPushButton*>()) {
    if (b->isVisible()) {
      EXPECT_FALSE(QRect(b->mapTo(m, QPoint(0, 0)), b->size()).intersects(text_area)) << b->objectName().toStdString();
    }
  }
  const char* out = std::getenv("OX_SHOTS_DIR");
  const char* names[] = {"window_size_page1", "window_size_page2", "window_size_page3", "window_size_page4"};
  QTabBar* tabs = m->sPageControl1->tabBar();
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(names[page]);
    m->sPageControl1->setTabVisible(page, true);
    m->sPageControl1->setCurrentIndex(page);
    QCoreApplication::processEvents();
    // Every shown tab lies within the bar: nothing scrolled out of sight.
    for (int i = 0; i <= page; ++i) {
      EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << "tab " << i;
    }
    if (page == 2) {
      QTabBar* inner = Inner()->tabBar();
      for (int i = 0; i < Inner()->count(); ++i) {
        if (Inner()->isTabVisible(i)) {
          EXPECT_TRUE(inner->rect().contains(inner->tabRect(i))) << "inner tab " << i;
        }
      }
    }
    // Labels and buttons show their texts whole.
    for (QLabel* l : m->sPageControl1->currentWidget()->findChildren<QLabel*>()) {
      if (l->isVisible()) {
        EXPECT_TRUE(TextFits(l)) << l->objectName().toStdString() << ": " << l->text().toStdString();
      }
    }
    for (QPushButton* b : m->sPageControl1->currentWidget()->findChildren<QPushButton*>()) {
      if (!b->isVisible()) continue;
      const QSize need = b->fontMetrics().size(0, b->text());
      EXPECT_GE(b->width(), need.width() + 4) << b->objectName().toStdString();
      EXPECT_GE(b->height(), need.height()) << b->objectName().toStdString();
    }
    if (out) m->grab().save(QString(out) + "/" + names[page] + ".png");
  }
  // A larger font (a desktop that imposes its own) may shorten the captions, but the first
  // step's tab stays in sight on the last page.
  QFont big = m->font();
  big.setPixelSize(18);
  m->setFont(big);
  QCoreApplication::processEvents();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << "large font, tab " << i;
  if (out) m->grab().save(QString(out) + "/window_size_page4_large_font.png");
}

// Preferences.ini written at close: the user's own lines stay, the file stays private, links and
// read-only files are respected, and what cannot be stored is said, not cut.
TEST(SettingsFile, CloseKeepsTheUsersLinesAndRefusesWhatItCannotKeep) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path real = fs::path(dir.path().toStdString()) / "kept" / "Preferences.ini";
  const QString ini = dir.filePath("Preferences.ini");
  fs::create_directories(real.parent_path());
  fs::create_symlink(real, ini.toStdString());
  const std::string hand =
      "; written by hand\n[Server]\nWebBase=https://example.org\n; the old one: https://old.example.org\n"
      "FtpHost=ftp.example.org:2121\nFtpUser=lab\nFtpPassword=s3cret,;\nMyNote=keep me\n[System]\nPoints=5\n";
  std::ofstream(real) << hand;
  fs::permissions(real, fs::perms(0640));

  QString error;
  ASSERT_TRUE(WriteCalibrSettings(ini, {2, "GPIB0::7", "50"}, &error)) << error.toStdString();
  EXPECT_TRUE(fs::is_symlink(ini.toStdString()));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));  // it holds a password
  std::ifstream in(real);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, hand.substr(0, hand.size() - std::string("Points=5\n").size()) + "Points=50\nInterface=2\nAddress=GPIB0::7\n");
  EXPECT_EQ(WebBaseAddress(ini), "https://example.org");
  EXPECT_EQ(ReadFtpAccount(ini).password, "s3cret,;");
  // A file that holds the password is made private as soon as anything reads it.
  fs::permissions(real, fs::perms(0644));
  EXPECT_EQ(WebBaseAddress(ini), "https://example.org");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
  const CalibrSettings back = ReadCalibrSettings(ini, &error);
  EXPECT_EQ(back.Interface, 2);
  EXPECT_EQ(back.Address, "GPIB0::7");
  EXPECT_EQ(back.Points, "50");

  // An address the reader would not take back: refused with a message, the old one kept.
  const QString huge(int(ox::app::kMaxIniValue) + 1, 'A');
  error.clear();
  EXPECT_FALSE(WriteCalibrSettings(ini, {1, huge, "60"}, &error));
  EXPECT_TRUE(error.contains(ini)) << error.toStdString();
  EXPECT_EQ(ReadCalibrSettings(ini).Address, "GPIB0::7");
  EXPECT_EQ(ReadCalibrSettings(ini).Points, "60");

  // A longer value written by hand is reported and read as missing, not cut.
  {
    std::ofstream(dir.filePath("long.ini").toStdString()) << "[System]\nAddress=" << huge.toStdString() << "\n";
    error.clear();
    EXPECT_EQ(ReadCalibrSettings(dir.filePath("long.ini"), &error).Address, "");
    EXPECT_TRUE(error.contains("Address")) << error.toStdString();
  }

  // A read-only file is refused with its name and left as it was.
  fs::permissions(real, fs::perms(0400));
  std::ifstream before_in(real);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  error.clear();
  EXPECT_FALSE(WriteCalibrSettings(ini, {0, "COM9", "1"}, &error));
  EXPECT_TRUE(error.contains(ini)) << error.toStdString();
  std::ifstream after_in(real);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);
}

}  // namespace
