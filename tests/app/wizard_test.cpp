// Start, discovery, the wizard's Next and the settings file, on the simulated unit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/forms.h"
#include "app/page1_welcome.h"
#include "app/page3_constants.h"
#include "ui/settings.h"
#include "calibration/tfmcalibr.h"
#include "app/tfmcalibrchoose.h"
#include "production/tfmftdiconfig.h"
#include "calibration/tfmgraph.h"
#include "app/tfmmain.h"
#include "firmware/tfmupdate.h"
#include "platform/d2xx.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "protocol/link.h"
#include "sim/sim.h"
#include "tests/support/enabled_all.h"
#include "tests/support/gui_app.h"

// Placed between Qt's namespace macros so that argument-dependent lookup finds this overload for
// QString whichever namespace Qt is built in, and failing EXPECT_EQ messages then show the text in
// quotes.
QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The windows of the running case, made as the program makes them (app/forms.h).
std::unique_ptr<TForms> forms;

// Expected at the end of the report whenever discovery does not end with exactly one unit: the
// empty-bus, bridge-only and two-unit cases below all finish with it.
const QString kRu = QString::fromUtf8(
    "Невозможно провести настройку подключенного прибора.\r\n"
    "Убедитесь, что устройство подключено и оно только одно.");
// Scenario fragments for the simulated bus. Each [device] section adds one device in order, so
// concatenating them builds a multi-device bus, and a "serial = ..." line appended right after
// kUnitDevice belongs to that unit.
const char* const kUnitDevice = "[device]\nkind = unit\n";
const char* const kBridgeDevice = "[device]\nkind = bridge\nserial = BR000001\n";

// Binds a loopback TCP socket to port 0 so the kernel picks an unused port, then reads the number
// back with getsockname and closes the socket. It serves both the web server and a "server down"
// base where nothing listens.
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// True only when a TCP connect to that loopback port succeeds, meaning something is listening
// there.
bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// python3 -m http.server on 127.0.0.1, serving a folder that holds the version file.
class WebServer {
 public:
  // The version file is written before the server starts, so the first request already finds it.
  // The loop polls up to 200 times at 25 ms each, about five seconds, and returns even if the
  // server never listens, which is why the test asserts Up() before using it.
  WebServer() {
    QDir(root_.path()).mkpath("~dorvane");
    SetVersionFile("2.30");
    port_ = FreePort();
    proc_.start("python3", {"-m", "http.server", QString::number(port_), "--bind", "127.0.0.1",
                            "--directory", root_.path()});
    for (int i = 0; i < 200 && !Accepts(port_); ++i) ::usleep(25000);
  }
  // Killing the process and then waiting up to 5 s keeps the python process from outliving the
  // test.
  ~WebServer() {
    proc_.kill();
    proc_.waitForFinished(5000);
  }
  // No trailing slash; one test case appends "/" to check that the program builds the same URL
  // either way.
  QString Base() const { return QString("http://127.0.0.1:%1").arg(port_); }
  bool Up() const { return Accepts(port_); }
  // An empty text removes the file.
  void SetVersionFile(const QByteArray& text) {
    // Removing first means a shorter text never leaves older bytes behind, and an empty text
    // leaves no file, so the server answers the request with a 404.
    const QString path = root_.filePath("~dorvane/ordavexHWV.txt");
    QFile::remove(path);
    if (text.isEmpty()) return;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
  }

 private:
  QTemporaryDir root_;
  QProcess proc_;
  int port_ = 0;
};

// A server that takes the connection and never answers.
class SilentServer {
 public:
  // Listens on a kernel-chosen port with a backlog of 4 but never calls accept, so the kernel
  // completes the connection and no byte ever comes back. The program's request then waits until
  // its own timeout ends it.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  // Closing the listening socket also drops any connection still queued in its backlog.
  ~SilentServer() { ::close(fd_); }
  QString Base() const { return QString("http://127.0.0.1:%1").arg(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

using Boxes = ox::test::BoxTexts;

class Wizard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ox::test::TestApp("test_gui_wizard", false);
  }

  // The simulated bus on the clock the environment asks for (ORDAVEX_TIME_SCALE) and a settings
  // folder of this case's own.
  void SetUp() override {
    // Every case keeps its settings in this temporary folder, so a failure to create it stops the
    // case before anything is built.
    ASSERT_TRUE(config_.isValid());
    runtime_ = ox::test::SimRuntime();
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
  }
  // forms is a file-level global read by the static helpers, so it is reset after each case to
  // keep windows and their open link from reaching the next case.
  void TearDown() override { forms.reset(); }

  // The Preferences.ini path inside this case's folder; SettingsFolderIsTheOneHandedIn checks that
  // it is the folder plus "/Preferences.ini".
  QString Ini() const { return PreferencesIniPath(config_.path()); }
  void SetWebBase(const QString& base) {
    // Must run before Start, because the windows read the settings when they are built; QSettings
    // writes the value to disk when it goes out of scope.
    QSettings ini(Ini(), QSettings::IniFormat);
    ini.setValue("Server/WebBase", base);
  }

  // The six windows on the fixture's context, with the start timer held back.
  void Create() {
    // Stopping tStartTimer keeps the start sequence from firing on its own, so each test runs
    // tStartTimerTimer itself exactly once, after setting a selector if it needs one. SetBoxUi
    // sends message boxes into boxes_, whose texts several tests require to stay empty.
    forms = std::make_unique<TForms>(runtime_->context(), config_.path());
    forms->fmMain->SetBoxUi(&boxes_);
    forms->fmMain->tStartTimer->stop();
  }

  // Loads the bus, creates the six windows and runs the start sequence once.
  void Start(const std::string& scenario) {
    std::string error;
    // The scenario is loaded before the windows exist so that their discovery sees it.
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, scenario, &error)) << error;
    Create();
    forms->fmMain->tStartTimerTimer();
    ASSERT_TRUE(Settle());
  }
  // Lets the window's unit operation (discovery, a read) end.
  static bool Settle() {
    // Pumps Qt events until the main window reports no unit operation running; callers wrap the
    // result in ASSERT_TRUE, so a timeout stops the case.
    return ox::test::RunEventsUntil([] { return !forms->fmMain->UnitJobRunning(); });
  }

  // The Welcome page's label holds the whole discovery report, with lines joined by "\r\n".
  static QString Report() { return forms->fmMain->Welcome->lbCount->text(); }
  // A command control of the frame or of a page (dialogs of the main window have controls of the
  // same names).
  static QWidget* Command(const char* name) {
    // Looks in the page control first, then only among the main window's direct children, so a
    // control with the same name inside a dialog parented to the main window is never returned.
    QWidget* w = forms->fmMain->sPageControl1->findChild<QWidget*>(name);
    return w ? w : forms->fmMain->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
  }
  // Searches the whole tree and takes the first match, so it is used only for names unique within
  // the main window.
  static bool Enabled(const char* name) { return forms->fmMain->findChild<QWidget*>(name)->isEnabled(); }

  QTemporaryDir config_;
  std::unique_ptr<ox::Runtime> runtime_;
  ox::sim::Bus* bus_ = nullptr;
  Boxes boxes_;
};

// With several units a selector (Preferences --device) opens the one it names; one that names
// no unit leaves the page locked and says why.
TEST_F(Wizard, DiscoveryOpensTheUnitTheSelectorNames) {
  // Devices in bus order: #0 a unit with the simulator's default serial (FT5QX2AB elsewhere in
  // this file), #1 bridge BR000001, #2 unit FT5QX2AC. So "#2" and "FT5QX2AC" select the same unit,
  // while "#1" selects the bridge and is refused.
  const std::string two = std::string(kUnitDevice) + kBridgeDevice + kUnitDevice + "serial = FT5QX2AC\n";
  struct Case {
    std::string selector;
    QString says;
    bool unlocked;
  } cases[] = {
      {"FT5QX2AC", "S/N: FT5QX2AC\r\n", true},
      {"#2", "S/N: FT5QX2AC\r\n", true},
      {"#1", "2 device(s) is (are) found\r\nbridge #1 (BR000001) is not a unit", false},
      {"NOSUCH", "no unit with serial number NOSUCH found", false},
  };
  // Each case reloads the scenario and builds fresh windows, then resets them so the next case's
  // open does not meet the previous case's handle on the same unit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, two, &error)) << error;
    Create();
    forms->fmMain->Welcome->SetUnitSelector(c.selector);
    forms->fmMain->tStartTimerTimer();
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(Report().contains(c.says)) << Report().toStdString();
    EXPECT_EQ(Enabled("btNext"), c.unlocked);
    EXPECT_EQ(forms->fmMain->Link.IsOpen(), c.unlocked);
    forms.reset();
  }
}

TEST_F(Wizard, DiscoveryReportsAndLocksUnlessExactlyOneUnit) {
  // The default unit's lines, ending offline because no web base is set. mid(13) drops the 13
  // characters of "Description: " so the description case can insert "Lab 3 " in front.
  const QString unitLines =
      "Description: CB(BOOT_S250k_I$C0$42$00$82_O0)\r\nS/N: FT5QX2AB\r\nFirmware version: 2.25\r\n"
      "Can't connect to the internet";
  struct Case {
    std::string scenario;
    QString report;
    bool unlocked;
    bool ftdi_after_check;  // btFTDI visible after "Check the connections"
  } cases[] = {
      {"[bus]\n", "FTDI devices: 0\r\n0 device(s) is (are) found\r\n" + kRu, false, false},
      {kBridgeDevice, "FTDI devices: 1\r\n0 device(s) is (are) found\r\n" + kRu, false, true},
      // The unit behind another bridge: its own index is opened, so its version is read.
      {std::string(kBridgeDevice) + kUnitDevice + "serial = FT5QX2AB\n",
       "FTDI devices: 2\r\n1 device(s) is (are) found\r\n" + unitLines, true, false},
      // The marker anywhere in the description.
      {std::string(kUnitDevice) + "description = Lab 3 CB(BOOT_S250k_I$C0$42$00$82_O0)\n",
       "FTDI devices: 1\r\n1 device(s) is (are) found\r\nDescription: Lab 3 " + unitLines.mid(13), true,
       false},
      {std::string(kUnitDevice) + kUnitDevice + "serial = FT5QX2AC\n",
       "FTDI devices: 2\r\n2 device(s) is (are) found\r\n" + kRu, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    Start(c.scenario);
    EXPECT_EQ(Report(), c.report);
    // The start sequence always shows btFTDI, but after a re-check it stays only where the case
    // says: among these, only the bridge-only bus (devices present, no unit).
    EXPECT_FALSE(forms->fmMain->Welcome->btFTDI->isHidden());  // the start sequence always shows it
    for (const char* name : {"btNext", "btOpen", "btOpenPC", "btUpdatePC"}) EXPECT_EQ(Enabled(name), c.unlocked) << name;
    // No web base is configured, so no version comes back and update stays disabled in every case.
    EXPECT_FALSE(Enabled("btUpdate"));  // offline
    EXPECT_EQ(forms->fmMain->Link.IsOpen(), c.unlocked);
    EXPECT_EQ(forms->fmMain->sPageControl1->currentIndex(), 0);

    // btReEnumerate is the "Check the connections" button; the report must come out identical to
    // the one produced at start.
    forms->fmMain->Welcome->btReEnumerate->click();

    ASSERT_TRUE(Settle());
    EXPECT_EQ(Report(), c.report);
    EXPECT_EQ(!forms->fmMain->Welcome->btFTDI->isHidden(), c.ftdi_after_check);
    EXPECT_EQ(forms->fmMain->Link.IsOpen(), c.unlocked);
    EXPECT_TRUE(boxes_.texts.empty());
    forms.reset();
  }
}

TEST_F(Wizard, UnitHeldByAnotherProgramStopsDiscoveryAfterTheSerialLine) {
  std::string error;
  ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, kUnitDevice, &error)) << error;
  // Opening device 0 first makes the window's own open fail after enumeration, so the report ends
  // after the S/N line with no firmware line, and the link stays closed without any message box.
  const ox::d2xx::Bridge& bus = runtime_->context().bridge;
  ox::d2xx::FT_HANDLE other = nullptr;
  ASSERT_EQ(bus.Open(0, &other), ox::d2xx::FT_OK);
  Create();
  forms->fmMain->tStartTimerTimer();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Report(), "FTDI devices: 1\r\n1 device(s) is (are) found\r\n"
                      "Description: CB(BOOT_S250k_I$C0$42$00$82_O0)\r\nS/N: FT5QX2AB\r\n");
  EXPECT_FALSE(Enabled("btNext"));
  EXPECT_FALSE(forms->fmMain->Link.IsOpen());
  EXPECT_TRUE(boxes_.texts.empty());
  // Releases the handle so the unit is free when the fixture tears down.
  bus.Close(other);
}

TEST_F(Wizard, UnitThatDoesNotAnswerTheVersionQueryStillUnlocks) {
  Start(std::string(kUnitDevice) + "mute = 0x48\n");
  // When the unit stays silent to that query, the report falls back to "2.0 or less" and Next is
  // still unlocked.
  EXPECT_TRUE(Report().endsWith("Firmware version: 2.0 or less\r\nCan't connect to the internet")) << Report().toStdString();
  EXPECT_TRUE(Enabled("btNext"));
}

TEST_F(Wizard, AvailableVersionFromTheWebServer) {
  WebServer server;
  ASSERT_TRUE(server.Up());
  SilentServer silent;
  // 1500 bytes are served, but the expected line holds only 1024 of them, so the program reads at
  // most 1 KiB in a single read.
  const QByteArray long_file(1500, '7');
  struct Case {
    const char* what;
    QString base;
    QByteArray file;
    QString last_line;
    bool update;
  } cases[] = {
      {"server up", server.Base(), "2.30", "Aviable firmware version: 2.30", true},
      {"base with a slash", server.Base() + "/", "2.30", "Aviable firmware version: 2.30", true},
      {"file read once, 1 KiB at most", server.Base(), long_file,
       "Aviable firmware version: " + QString(1024, '7'), true},
      {"server down", QString("http://127.0.0.1:%1").arg(FreePort()), "2.30", "Can't connect to the internet", false},
      {"no version file", server.Base(), "", "Can't connect to the internet", false},
      {"server never answers", silent.Base(), "2.30", "Can't connect to the internet", false},
      {"offline", "", "2.30", "Can't connect to the internet", false},
  };
  // The version file and web base are both set before Start, since the start sequence fetches the
  // version. btUpdatePC is enabled in every case, btUpdate only when a version came back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.SetVersionFile(c.file);
    SetWebBase(c.base);
    Start(kUnitDevice);
    EXPECT_TRUE(Report().endsWith("Firmware version: 2.25\r\n" + c.last_line)) << Report().toStdString();
    EXPECT_EQ(Enabled("btUpdate"), c.update);
    EXPECT_TRUE(Enabled("btUpdatePC"));
    forms.reset();
  }
}

TEST_F(Wizard, SerialNumberIsReadBackFromTheReport) {
  Start(std::string(kUnitDevice) + "serial = QX17\n");
  // The serial from the scenario must come back through the main window's SerialNumber.
  EXPECT_EQ(forms->fmMain->SerialNumber(), "QX17");
}

TEST_F(Wizard, CheckingAgainClosesTheLinkFirstAndFollowsTheBus) {
  Start(kUnitDevice);
  ASSERT_TRUE(forms->fmMain->Link.IsOpen());
  forms->fmMain->Welcome->btReEnumerate->click();  // a second handle on the same unit would fail to open
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(forms->fmMain->Link.IsOpen());
  EXPECT_TRUE(Enabled("btNext"));

  // After unplugging device 0, a re-check counts no devices, closes the link and locks Next, all
  // without a message box.
  ASSERT_TRUE(ox::sim::Unplug(*bus_, 0));
  forms->fmMain->Welcome->btReEnumerate->click();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Report().startsWith("FTDI devices: 0\r\n"));
  EXPECT_FALSE(forms->fmMain->Link.IsOpen());
  EXPECT_FALSE(Enabled("btNext"));
  EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(Wizard, NextShowsThePagesOneByOneAndReadsTheUnitOnPagesTwoAndThree) {
  QTemporaryDir dir;
  const QString trace = dir.filePath("wire.txt");
  Start("[bus]\ntrace = " + trace.toStdString() + "\n" + kUnitDevice);
  // Parses the bus trace: each line containing " > C0 " adds the two characters that follow the
  // 6-character marker, so a line "... > C0 50 ..." adds "50".
  const auto sent = [&] {
    QFile f(trace);
    f.open(QIODevice::ReadOnly);
    QStringList commands;
    for (const QString& line : QString::fromLatin1(f.readAll()).split('\n')) {
      const int at = line.indexOf(" > C0 ");
      if (at >= 0) commands << line.mid(at + 6, 2);
    }
    return commands;
  };
  QTabWidget* tabs = forms->fmMain->sPageControl1;
  // Pages 2 to 4 stay hidden until Next reaches them.
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(tabs->isTabVisible(i));
  // Commands sent during start are counted here and skipped, so only traffic caused by Next is
  // checked.
  const int before = int(sent().size());

  forms->fmMain->btNext->click();

  ASSERT_TRUE(Settle());
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_TRUE(sent().mid(before).contains("50")) << "Next into page 2 reads the options";
  forms->fmMain->btNext->click();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(tabs->currentIndex(), 2);
  EXPECT_TRUE(sent().mid(before).contains("43")) << "Next into page 3 reads the constants";
  forms->fmMain->btNext->click();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(tabs->currentIndex(), 3);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(tabs->isTabVisible(i));

  // On the last page a further Next changes neither the current tab nor the traffic on the bus.
  const int after_three = int(sent().size());
  forms->fmMain->btNext->click();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(tabs->currentIndex(), 3);
  EXPECT_EQ(int(sent().size()), after_three);
}

TEST_F(Wizard, SettingsFileIsReadAtStartAndWrittenAtClose) {
  {
    // The scope closes before Start so that QSettings writes the file before the windows read it.
    QSettings ini(Ini(), QSettings::IniFormat);
    ini.setValue("System/Interface", 2);
    ini.setValue("System/Address", "GPIB0::7");
    ini.setValue("System/Points", "50");
  }
  Start(kUnitDevice);
  EXPECT_EQ(forms->fmCalibr->cbInterface->currentIndex(), 2);
  EXPECT_EQ(forms->fmCalibr->edCOM->text(), "GPIB0::7");
  EXPECT_EQ(forms->fmCalibr->edPoints->value(), 50);

  forms->fmCalibr->cbInterface->setCurrentIndex(1);
  // Picking interface 1 immediately puts "22" in the address edit, before the test types its own
  // value.
  EXPECT_EQ(forms->fmCalibr->edCOM->text(), "22");
  forms->fmCalibr->edCOM->setText("23");
  forms->fmCalibr->edPoints->setValue(120);
  // Closing writes the three values back and closes the link; Points is stored as text, "120".
  forms->fmMain->btClose->click();
  EXPECT_FALSE(forms->fmMain->Link.IsOpen());
  QSettings ini(Ini(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("System/Interface").toInt(), 1);
  EXPECT_EQ(ini.value("System/Address").toString(), "23");
  EXPECT_EQ(ini.value("System/Points").toString(), "120");
}

// The folder handed in wins (created when missing); without one the settings live beside the
// program, which is writable here, whatever the environment says: main alone reads it.
TEST_F(Wizard, SettingsFolderIsTheOneHandedIn) {
  // The nested folder does not exist yet; PreferencesIniPath creates it as a side effect, which
  // the next check confirms.
  const QString nested = config_.filePath("a/b");
  EXPECT_EQ(PreferencesIniPath(nested), nested + "/Preferences.ini");
  EXPECT_TRUE(QDir(nested).exists());
  // The variable is set only to show it is ignored: with no folder handed in, the path is still
  // beside the program.
  qputenv("ORDAVEX_CONFIG_DIR", config_.path().toLocal8Bit());
  EXPECT_EQ(PreferencesIniPath(QString()), QDir(QCoreApplication::applicationDirPath()).filePath("Preferences.ini"));
  qunsetenv("ORDAVEX_CONFIG_DIR");
}

TEST_F(Wizard, MissingSettingsFileGivesTheDefaults) {
  // The case's fresh folder holds no ini file, so the windows fall back to interface 0, an empty
  // address and 200 points.
  ASSERT_FALSE(QFile::exists(Ini()));
  Start(kUnitDevice);
  EXPECT_EQ(forms->fmCalibr->cbInterface->currentIndex(), 0);
  EXPECT_EQ(forms->fmCalibr->edCOM->text(), "");
  EXPECT_EQ(forms->fmCalibr->edPoints->text(), "200");
}

TEST_F(Wizard, EnabledAllSwitchesEveryListedControlAndNothingElse) {
  Start(kUnitDevice);
  // A dialog of the main window with a Close button of its own keeps it.
  auto* dialog_close = new QPushButton("Close", forms->fmUpdate.get());
  dialog_close->setObjectName("btClose");
  forms->fmMain->EnabledAll(false);
  EXPECT_TRUE(dialog_close->isEnabled());
  EXPECT_FALSE(forms->fmMain->btClose->isEnabled());
  // Every listed name must be found through Command and disabled.
  for (const char* name : oxtest::kEnabledAllNames) {
    QWidget* w = Command(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_FALSE(w->isEnabled()) << name;
  }
  // The constants' edits, the pressure and temperature inputs, the grid, page 4's buttons and
  // the tabs are not command controls.
  for (const char* name : {"edUslope1", "edPinter", "edPress1", "edTemp", "StringGrid1", "sButton5",
                           "sButton6", "sPageControl1", "sPageControl2"})
    EXPECT_TRUE(Enabled(name)) << name;
  // Switching back on enables btUpdate too, even though discovery found no web version here.
  forms->fmMain->EnabledAll(true);
  for (const char* name : oxtest::kEnabledAllNames) EXPECT_TRUE(Command(name)->isEnabled()) << name;
  EXPECT_TRUE(Enabled("btUpdate"));  // whatever discovery had decided
}

// The calibration buttons reach the calibration window's typed entry point with their kind.
TEST_F(Wizard, CalibrationButtonsHandTheirKindToTheCalibrationWindow) {
  Start(kUnitDevice);
  // Kinds 0 to 4 follow the button order.
  const std::pair<const char*, int> buttons[] = {
      {"btCal1U", 0}, {"btCal1I", 1}, {"btCal2U", 2}, {"btCal2I", 3}, {"btCalHeat", 4}};
  for (const auto& [name, tag] : buttons) {
    // Reset to -1 so that a button which never sets Tag fails the check.
    forms->fmCalibr->Tag = -1;
    forms->fmMain->findChild<QPushButton*>(name)->click();
    EXPECT_EQ(forms->fmCalibr->Tag, tag) << name;
    // The open calibration window keeps the main window disabled until it closes.
    EXPECT_FALSE(forms->fmMain->findChild<QPushButton*>(name)->isEnabled()) << name;
    // Closing, then waiting for Busy to clear, lets the next button start from an idle calibration
    // window.
    forms->fmCalibr->close();
    // The window's read of the unit's constants ends before the main window takes over.
    ASSERT_TRUE(ox::test::RunEventsUntil([] { return !forms->fmCalibr->Busy(); }));
  }
}

TEST_F(Wizard, SixWindowsWithTheirCaptions) {
  Start("[bus]\n");
  EXPECT_EQ(forms->fmMain->windowTitle(), "Configuration for TREVAMO Quendel v.1.4");
  const std::pair<QWidget*, const char*> windows[] = {
      {static_cast<QWidget*>(forms->fmUpdate.get()), "Update"},
      {static_cast<QWidget*>(forms->fmFTDIConfig.get()), "Base configuration & test"},
      {static_cast<QWidget*>(forms->fmCalibr.get()), "Calibration"},
      {static_cast<QWidget*>(forms->fmGraph.get()), "Graph"},
      {static_cast<QWidget*>(forms->fmCalibrChoose.get()), "Choose actual file"}};
  for (const auto& [w, caption] : windows) EXPECT_EQ(w->windowTitle(), caption);
  const char* captions[] = {"Step1>Welcome", "Step2>Config Quendel", "Step3>Calibration", "Step4>Save"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(forms->fmMain->sPageControl1->tabText(i), captions[i]);

  // 577 x 297, opened in the middle of the screen (give or take the frame).
  forms->fmMain->show();
  EXPECT_EQ(forms->fmMain->size(), QSize(577, 297));
  const QPoint off = forms->fmMain->geometry().center() - forms->fmMain->screen()->availableGeometry().center();
  EXPECT_LE(off.manhattanLength(), 10) << off.x() << "," << off.y();
}

}  // namespace
