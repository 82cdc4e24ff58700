// The production window on Qt's offscreen platform: the whole run from the production scenario
// (a blank bridge with a blank controller behind it, and the USB programmer on that controller)
// to a working unit, with the register and the firmware image on local servers; and a run that
// stops at Test #2. A picture of the window after the run is written for a look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "app/forms.h"
#include "ui/settings.h"
#include "production/tfmftdiconfig.h"
#include "app/tfmmain.h"
#include "firmware/tfmupdate.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "sim/programmer.h"
#include "sim/sim.h"
#include "tests/firmware/hex_records.h"
#include "tests/production/production_fixture.h"
#include "tests/production/servers.h"
#include "tests/support/gui_app.h"

namespace ox::production::testing {
namespace {

// The windows of the running case, made as the program makes them (app/forms.h).
std::unique_ptr<TForms> forms;

using Lines = std::vector<std::string>;

// An application image for the unit: a reset vector at 0x0000 and the version text it carries.
std::string ApplicationHex() {
  std::string text = Data(0x0000, {0x0C, 0x94, 0x46, 0x00, 0x0C, 0x94, 0x65, 0x00}) + "\r\n";
  text += Data(0x0100, {'V', 'e', 'r', '.', '2', '.', '2', '6'}) + "\r\n";
  text += Data(0x2F00, std::vector<std::uint8_t>(16, 0x5A)) + "\r\n";
  return text + kEof + "\r\n";
}

class ProductionWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ox::test::TestApp("production_window_test", false);
    servers_ = new Servers;
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(servers_->ok()) << servers_->error();
    ASSERT_TRUE(config_.isValid());
    net::testing::WriteAll(servers_->Register(), kOldRegister);
    net::testing::WriteAll(servers_->Published("ordavex.hex"), ApplicationHex());
    runtime_ = ox::test::SimRuntime();
    bus_ = sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
    std::string error;
    ASSERT_TRUE(sim::LoadScenarioFile(*bus_, OX_PRODUCTION_SCENARIO, &error)) << error;

    const QString ini = PreferencesIniPath(config_.path());
    {
      QSettings s(ini, QSettings::IniFormat);
      s.setValue("Server/WebBase", QString::fromStdString(servers_->WebBase()));
      s.setValue("Server/FtpHost", QString::fromStdString(servers_->FtpHost()));
      s.setValue("Server/FtpUser", kUser);
      s.setValue("Server/FtpPassword", kPassword);
    }
    ProtectPreferencesIni(ini);
    forms = std::make_unique<TForms>(runtime_->context(), config_.path());
    forms->fmMain->tStartTimer->stop();
  }
  void TearDown() override { forms.reset(); }

  // Start, then the timer's run, as the operator sees it.
  void Run() {
    forms->fmFTDIConfig->show();
    forms->fmFTDIConfig->btStart->click();
    EXPECT_FALSE(forms->fmFTDIConfig->btStart->isEnabled());
    EXPECT_FALSE(forms->fmFTDIConfig->btClose->isEnabled());
    EXPECT_TRUE(forms->fmFTDIConfig->sProgressBar1->isVisible());
    // A failed update waits for its operator, who closes it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (forms->fmUpdate->isVisible() && forms->fmUpdate->ErrorFlag) forms->fmUpdate->close();
    });
    closer.start(200);
    for (int i = 0; i < 600 && forms->fmFTDIConfig->Running(); ++i) Wait(100);
    closer.stop();
    EXPECT_FALSE(forms->fmFTDIConfig->Running());
  }
  static void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  Lines Memo() const {
    Lines m;
    for (const QString& l : forms->fmFTDIConfig->sMemo1->toPlainText().split('\n')) m.push_back(Message(l.toStdString()));
    return m;
  }
  // Every text any window shows: the password is in none of them.
  static void ExpectPasswordNowhere() {
    for (QWidget* top : QApplication::allWidgets()) {
      QString text;
      if (auto* e = qobject_cast<QPlainTextEdit*>(top)) text = e->toPlainText();
      if (auto* l = qobject_cast<QLabel*>(top)) text = l->text();
      if (auto* e = qobject_cast<QLineEdit*>(top)) text = e->text();
      text += top->windowTitle();
      EXPECT_FALSE(text.contains(kPassword)) << top->objectName().toStdString();
    }
  }

  static Servers* servers_;
  QTemporaryDir config_;
  std::unique_ptr<ox::Runtime> runtime_;
  sim::Bus* bus_ = nullptr;
};
Servers* ProductionWindow::servers_ = nullptr;

TEST_F(ProductionWindow, BlankUnitBecomesAWorkingOne) {
  // The title bar's close box during the run: the window stays until the run has ended.
  bool stayed = false;
  QTimer::singleShot(300, [&stayed] {
    forms->fmFTDIConfig->close();
    stayed = forms->fmFTDIConfig->Running() && forms->fmFTDIConfig->isVisible();
  });
  Run();
  EXPECT_TRUE(stayed);
  const Lines m = Memo();
  const Lines expected = {
      "Test #1: FTDI.", "GetFTDeviceCount: 2", "Device0:FT232R USB UART:A7F3K9Q2", "Device1:USB Programator:PRG00001",
      "The program has found the empty device.", "Connecting to the Internet.", "Get Last Serial Number.",
      "New SerialNumber:57", "Upload information to the ftp server.", "Try to connect to the ftp server",
      "Try to upload date to the ftp server", "Config device.", "Waiting for update Drivers.",
      "Connecting to the Internet.", "Try to connect to the ftp server", "Try to upload date to the ftp server",
      "Test successful.",
      "Test #2: USB_Programer.", "Found 2 devices.", "Initialize USB Programator.",
      "Initialize USB Programator - successful.", "Try #0. Program mode: OK.", "Try #0. Device recognized.",
      "Try to write FUSES.", "FUSES was rewrited.", "Erasing Controller.", "Erase -- successful.",
      "Upload Bootloader to the Controller.", "Success (Program don't verify you controller).",
      "Test #3: Updating Firmware.", "Test #3: Successful."};
  EXPECT_EQ(m, expected);

  // The bridge has its new identity, the chip its fuses and bootloader, the unit its application.
  char text[d2xx::kListTextSize] = {};
  runtime_->context().bridge.ListDevices(d2xx::ListIndexArg(0), text, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_SERIAL_NUMBER);
  EXPECT_STREQ(text, "ZAZOR057");
  runtime_->context().bridge.ListDevices(d2xx::ListIndexArg(0), text, d2xx::FT_LIST_BY_INDEX | d2xx::FT_OPEN_BY_DESCRIPTION);
  EXPECT_STREQ(text, kUnitDescription);
  sim::AvrChip chip;
  ASSERT_TRUE(sim::GetChip(*bus_, 1, &chip));
  EXPECT_EQ(chip.flash.fuses.low, 0xEF);
  EXPECT_TRUE(chip.flash.BootloaderPresent());
  sim::UnitSnapshot unit;
  ASSERT_TRUE(sim::GetUnit(*bus_, 0, &unit));
  EXPECT_EQ(unit.runs, sim::FlashRuns::Application);
  EXPECT_EQ(unit.version, "Ver.2.26");
  // The register gained exactly the new line.
  const std::string reg = net::testing::ReadAll(servers_->Register());
  EXPECT_EQ(reg.rfind(kOldRegister + "\r\nZAZOR057 ", 0), 0u) << reg;

  // Idle again, and nothing shows the password.
  EXPECT_TRUE(forms->fmFTDIConfig->btStart->isEnabled());
  EXPECT_TRUE(forms->fmFTDIConfig->btClose->isEnabled());
  EXPECT_FALSE(forms->fmFTDIConfig->sProgressBar1->isVisible());
  ExpectPasswordNowhere();
  if (const char* picture = std::getenv("OX_PRODUCTION_PICTURE")) forms->fmFTDIConfig->grab().save(picture);
}

TEST_F(ProductionWindow, StopsAtTheFirstFailedTest) {
  // Without the programmer Test #2 fails and Test #3 never starts. The unit's number is known.
  ox::net::testing::WriteAll(servers_->Register(), kOldRegister + "\r\nFT5QX2AB 01.01.2015:00.00.00.000");
  std::string error;
  ASSERT_TRUE(sim::LoadScenarioText(*bus_, "[device]\nkind = unit\nfirmware = blank\n", &error)) << error;
  Run();
  const Lines m = Memo();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "Error: Init USB_Programer.");
  EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& l) { return l.rfind("Test #3", 0) == 0; }), 0);
  EXPECT_TRUE(forms->fmFTDIConfig->btStart->isEnabled());
  EXPECT_FALSE(forms->fmFTDIConfig->sProgressBar1->isVisible());
  ExpectPasswordNowhere();
}

}  // namespace
}  // namespace ox::production::testing

namespace ox::production::testing {
namespace {

// An update that fails keeps its window open until the operator closes it; only then is
// "Test #3: Faild." written.
TEST_F(ProductionWindow, FailedUpdateIsLoggedAfterItsWindowCloses) {
  std::filesystem::remove(servers_->Published("ordavex.hex"));
  Run();
  const Lines m = Memo();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[m.size() - 2], "Test #3: Updating Firmware.");
  EXPECT_EQ(m.back(), "Test #3: Faild.");
  EXPECT_TRUE(forms->fmUpdate->ErrorFlag);
  EXPECT_TRUE(forms->fmFTDIConfig->btStart->isEnabled());
}

}  // namespace
}  // namespace ox::production::testing
