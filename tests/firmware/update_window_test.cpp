// The update window from page 1 on the simulated unit: both buttons end with the unit running
// the new image and discovery seeing it, a bad file leaves the unit as it was, AutoStop closes
// the window by itself, and ErrorFlag clears on a new run. Pictures go to $OX_SHOTS_DIR.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "app/forms.h"
#include "app/look.h"
#include "app/page1_welcome.h"
#include "app/settings.h"
#include "app/tfmmain.h"
#include "app/tfmupdate.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "sim/sim.h"
#include "tests/firmware/update_fixture.h"
#include "tests/net/server_process.h"
#include "tests/support/gui_app.h"

namespace {

using ox::firmware::testing::ApplicationHex;

using Boxes = ox::test::BoxTexts;

void Shot(QWidget& w, const char* name) {
  const QString dir = QString::fromLocal8Bit(qgetenv("OX_SHOTS_DIR"));
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w.grab().save(dir + "/" + name);
}

class UpdateWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ox::test::TestApp("firmware_update_window_test", true);
  }
  void SetUp() override {
    runtime_ = ox::test::SimRuntime();
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override { DestroyForms(); }

  void Start(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, scenario, &error)) << error;
    CreateForms(runtime_->context(), config_.path());
    fmMain->SetBoxUi(&boxes_);
    fmMain->tStartTimer->stop();
    fmMain->tStartTimerTimer();
    // When a run ends: a picture, then what the user does (by default, Close).
    QObject::connect(fmUpdate, &TfmUpdate::RunFinished, fmUpdate, [this](bool ok) {
      QTimer::singleShot(0, fmUpdate, [this, ok] {
        if (!shot_.empty()) Shot(*fmUpdate, shot_.c_str());
        finished_.push_back(ok);
        if (fmUpdate->isVisible() && !(ok && fmUpdate->AutoStop)) fmUpdate->btClose->click();
      });
    });
  }
  void SetWebBase(const QString& base) {
    QSettings ini(PreferencesIniPath(config_.path()), QSettings::IniFormat);
    ini.setValue("Server/WebBase", base);
  }
  std::string File(const std::string& text) {
    const std::string path = QDir(dir_.path()).filePath("image.hex").toStdString();
    ox::net::testing::WriteAll(path, text);
    return path;
  }
  // Lets the event loop run until `done` or a bound of real time.
  static bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  ox::sim::Flash Flash() {
    ox::sim::Flash f;
    EXPECT_TRUE(ox::sim::GetFlash(*bus_, 0, &f));
    return f;
  }
  static QString Report() { return fmMain->Welcome->lbCount->text(); }

  QTemporaryDir config_, dir_;
  std::unique_ptr<ox::Runtime> runtime_;
  ox::sim::Bus* bus_ = nullptr;
  Boxes boxes_;
  std::string shot_;
  std::vector<bool> finished_;
};

TEST_F(UpdateWindow, FromAFileThroughPageOneAndBackToDiscovery) {
  Start("[device]\n");
  ASSERT_TRUE(fmMain->Welcome->btUpdatePC->isEnabled());
  std::vector<std::uint8_t> want;
  const QString path = QString::fromStdString(File(ApplicationHex("Ver.3.01", &want)));
  fmUpdate->ChooseFile = [path] { return path; };
  shot_ = "update-success.png";
  fmMain->Welcome->btUpdatePC->click();  // returns when the window has closed

  EXPECT_EQ(fmUpdate->Tag, 1);
  EXPECT_FALSE(fmUpdate->ErrorFlag);
  EXPECT_EQ(fmUpdate->lbText->text(),
            "Capturing Device...Ok.\r\nOpenning File... Ok.\r\nPreparing... Ok.\r\n"
            "Erase...  Program...  Reboot...  Ok.  ");
  EXPECT_EQ(fmUpdate->sGauge1->value(), 100);
  // Close starts discovery again, which finds the unit running the new image.
  EXPECT_TRUE(WaitUntil([] { return Report().contains("Firmware version: 3.01"); })) << Report().toStdString();
  const auto flash = Flash();
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, flash.bytes.begin()));
  EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(UpdateWindow, FromTheServerThroughPageOne) {
  ox::net::testing::ScratchDir site;
  std::filesystem::create_directories(site.path() / "~dorvane");
  ox::net::testing::WriteAll(site.path() / "~dorvane" / "ordavexHWV.txt", "3.05");
  ox::net::testing::WriteAll(site.path() / "~dorvane" / "ordavex.hex", ApplicationHex("Ver.3.05"));
  ox::net::testing::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site.path().string()}, 15000, &error)) << error;
  SetWebBase(QString("http://127.0.0.1:%1").arg(server.port()));
  Start("[device]\n");
  ASSERT_TRUE(fmMain->Welcome->btUpdate->isEnabled()) << Report().toStdString();
  fmMain->Welcome->btUpdate->click();

  EXPECT_EQ(fmUpdate->Tag, 0);
  EXPECT_FALSE(fmUpdate->AutoStop);
  EXPECT_FALSE(fmUpdate->ErrorFlag);
  EXPECT_EQ(fmUpdate->lbText->text(),
            "Capturing Device...Ok.\r\nConnecting to Internet... Ok.\r\nDownloading... Ok.\r\n"
            "Erase...  Program...  Reboot...  Ok.  ");
  EXPECT_TRUE(WaitUntil([] { return Report().contains("Firmware version: 3.05\r\nAviable firmware version: 3.05"); }))
      << Report().toStdString();
}

TEST_F(UpdateWindow, ABadFileFailsAndLeavesTheUnitAsItWas) {
  Start("[device]\n");
  const auto before = Flash();
  const QString path = QString::fromStdString(File(":0400000011223344FF\r\n:00000001FF\r\n"));
  fmUpdate->ChooseFile = [path] { return path; };
  shot_ = "update-failed.png";
  fmMain->Welcome->btUpdatePC->click();

  EXPECT_TRUE(fmUpdate->ErrorFlag);
  EXPECT_TRUE(fmUpdate->lbText->text().startsWith(
      "Capturing Device...Ok.\r\nOpenning File... Ok.\r\nPreparing... Faild.\r\nLine 1: checksum"))
      << fmUpdate->lbText->text().toStdString();
  EXPECT_TRUE(Flash().bytes == before.bytes);
}

TEST_F(UpdateWindow, UnattendedFromTheServerClosesByItselfAndErrorFlagClearsOnANewRun) {
  ox::net::testing::ScratchDir site;
  std::filesystem::create_directories(site.path() / "~dorvane");
  ox::net::testing::WriteAll(site.path() / "~dorvane" / "ordavex.hex", ApplicationHex("Ver.3.20"));
  ox::net::testing::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site.path().string()}, 15000, &error)) << error;
  Start("[device]\n");

  // A failed run first: nobody at the address.
  SetWebBase("http://127.0.0.1:1");
  EXPECT_FALSE(fmUpdate->ExecuteUnattended());
  EXPECT_TRUE(fmUpdate->ErrorFlag);
  EXPECT_TRUE(fmUpdate->lbText->text().endsWith("Connecting to Internet... Faild."));

  SetWebBase(QString("http://127.0.0.1:%1").arg(server.port()));
  EXPECT_TRUE(fmUpdate->ExecuteUnattended());  // closed by its timer, nobody clicked
  EXPECT_FALSE(fmUpdate->ErrorFlag);
  EXPECT_TRUE(fmUpdate->AutoStop);
  EXPECT_EQ(fmUpdate->Tag, 0);
  EXPECT_FALSE(fmUpdate->isVisible());
  EXPECT_EQ(finished_, (std::vector<bool>{false, true}));
  EXPECT_TRUE(fmUpdate->lbText->text().endsWith("Downloading... Ok.\r\nErase...  Program...  Reboot...  Ok.  "));
  ox::sim::UnitSnapshot unit;
  ASSERT_TRUE(WaitUntil([&] { return ox::sim::GetUnit(*bus_, 0, &unit) && unit.version == "Ver.3.20"; }));
}

}  // namespace
