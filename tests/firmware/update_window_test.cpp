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
#include "ui/look.h"
#include "app/page1_welcome.h"
#include "ui/settings.h"
#include "app/tfmmain.h"
#include "firmware/tfmupdate.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "sim/sim.h"
#include "tests/firmware/update_fixture.h"
#include "tests/support/server_process.h"
#include "tests/support/gui_app.h"

namespace {

// The windows of the running case, made as the program makes them (app/forms.h).
std::unique_ptr<TForms> forms;

using ox::firmware::testing::ApplicationHex;

using Boxes = ox::test::BoxTexts;

// With OX_SHOTS_DIR unset no picture is taken; mkpath also creates missing parent directories.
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
    // A fresh simulated runtime per case; bus_ points into it and is valid only while runtime_
    // lives.
    runtime_ = ox::test::SimRuntime();
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
  }
  // forms is file-scope so the lambdas in Start can reach it without capturing it; resetting it
  // here drops the windows before the next case builds new ones.
  void TearDown() override { forms.reset(); }

  void Start(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, scenario, &error)) << error;
    forms = std::make_unique<TForms>(runtime_->context(), config_.path());
    forms->fmMain->SetBoxUi(&boxes_);
    // The start timer is stopped and its handler called directly, so discovery starts at once
    // instead of after the timer's delay.
    forms->fmMain->tStartTimer->stop();
    forms->fmMain->tStartTimerTimer();
    // Discovery runs on the main window's worker; the update buttons follow its end.
    ASSERT_TRUE(WaitUntil([] { return !forms->fmMain->UnitJobRunning(); }, 30000));
    // When a run ends: a picture, then what the user does (by default, Close).
    QObject::connect(forms->fmUpdate.get(), &TfmUpdate::RunFinished, forms->fmUpdate.get(), [this](bool ok) {
      QTimer::singleShot(0, forms->fmUpdate.get(), [this, ok] {
        if (!shot_.empty()) Shot(*forms->fmUpdate.get(), shot_.c_str());
        finished_.push_back(ok);
        // The window is closed by click unless it is already hidden, or the run succeeded with
        // AutoStop set, where the window is expected to close by itself.
        if (forms->fmUpdate->isVisible() && !(ok && forms->fmUpdate->AutoStop)) forms->fmUpdate->btClose->click();
      });
    });
  }
  void SetWebBase(const QString& base) {
    // The preferences INI lives in the case's own config directory, so a setting written here
    // affects only runs started afterwards in this case.
    QSettings ini(PreferencesIniPath(config_.path()), QSettings::IniFormat);
    ini.setValue("Server/WebBase", base);
  }
  std::string File(const std::string& text) {
    // Every call writes the same image.hex, replacing the previous one.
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
  // Page 1's count label carries discovery's report, including the firmware versions the cases
  // look for.
  static QString Report() { return forms->fmMain->Welcome->lbCount->text(); }

  QTemporaryDir config_, dir_;
  std::unique_ptr<ox::Runtime> runtime_;
  ox::sim::Bus* bus_ = nullptr;
  Boxes boxes_;
  std::string shot_;
  std::vector<bool> finished_;
};

TEST_F(UpdateWindow, FromAFileThroughPageOneAndBackToDiscovery) {
  Start("[device]\n");
  ASSERT_TRUE(forms->fmMain->Welcome->btUpdatePC->isEnabled());
  std::vector<std::uint8_t> want;
  const QString path = QString::fromStdString(File(ApplicationHex("Ver.3.01", &want)));
  forms->fmUpdate->ChooseFile = [path] { return path; };
  shot_ = "update-success.png";
  // The Close queued from Start's handler ends the window, which is what lets click return.
  forms->fmMain->Welcome->btUpdatePC->click();  // returns when the window has closed

  // Tag 1 marks the file button's run; the server run below expects 0.
  EXPECT_EQ(forms->fmUpdate->Tag, 1);
  EXPECT_FALSE(forms->fmUpdate->ErrorFlag);
  EXPECT_EQ(forms->fmUpdate->lbText->text(),
            "Capturing Device...Ok.\r\nOpenning File... Ok.\r\nPreparing... Ok.\r\n"
            "Erase...  Program...  Reboot...  Ok.  ");
  EXPECT_EQ(forms->fmUpdate->sGauge1->value(), 100);
  // Close starts discovery again, which finds the unit running the new image.
  EXPECT_TRUE(WaitUntil([] { return Report().contains("Firmware version: 3.01"); })) << Report().toStdString();
  const auto flash = Flash();
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + 0xF800, flash.bytes.begin()));
  EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(UpdateWindow, FromTheServerThroughPageOne) {
  ox::net::testing::ScratchDir site;
  std::filesystem::create_directories(site.path() / "~dorvane");
  // The site serves the available version text and the image side by side; the version file
  // matches the image's version text.
  ox::net::testing::WriteAll(site.path() / "~dorvane" / "ordavexHWV.txt", "3.05");
  ox::net::testing::WriteAll(site.path() / "~dorvane" / "ordavex.hex", ApplicationHex("Ver.3.05"));
  ox::net::testing::ServerProcess server;
  std::string error;
  ASSERT_TRUE(server.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", site.path().string()}, 15000, &error)) << error;
  SetWebBase(QString("http://127.0.0.1:%1").arg(server.port()));
  Start("[device]\n");
  ASSERT_TRUE(forms->fmMain->Welcome->btUpdate->isEnabled()) << Report().toStdString();
  forms->fmMain->Welcome->btUpdate->click();

  EXPECT_EQ(forms->fmUpdate->Tag, 0);
  EXPECT_FALSE(forms->fmUpdate->AutoStop);
  EXPECT_FALSE(forms->fmUpdate->ErrorFlag);
  EXPECT_EQ(forms->fmUpdate->lbText->text(),
            "Capturing Device...Ok.\r\nConnecting to Internet... Ok.\r\nDownloading... Ok.\r\n"
            "Erase...  Program...  Reboot...  Ok.  ");
  EXPECT_TRUE(WaitUntil([] { return Report().contains("Firmware version: 3.05\r\nAviable firmware version: 3.05"); }))
      << Report().toStdString();
}

TEST_F(UpdateWindow, ABadFileFailsAndLeavesTheUnitAsItWas) {
  Start("[device]\n");
  const auto before = Flash();
  // A single data record whose checksum does not match, so preparation fails before anything is
  // erased.
  const QString path = QString::fromStdString(File(":0400000011223344FF\r\n:00000001FF\r\n"));
  forms->fmUpdate->ChooseFile = [path] { return path; };
  shot_ = "update-failed.png";
  forms->fmMain->Welcome->btUpdatePC->click();

  EXPECT_TRUE(forms->fmUpdate->ErrorFlag);
  EXPECT_TRUE(forms->fmUpdate->lbText->text().startsWith(
      "Capturing Device...Ok.\r\nOpenning File... Ok.\r\nPreparing... Faild.\r\nLine 1: checksum"))
      << forms->fmUpdate->lbText->text().toStdString();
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
  EXPECT_FALSE(forms->fmUpdate->ExecuteUnattended());
  EXPECT_TRUE(forms->fmUpdate->ErrorFlag);
  EXPECT_TRUE(forms->fmUpdate->lbText->text().contains("Connecting to Internet... Faild.\r\n"))
      << forms->fmUpdate->lbText->text().toStdString();

  SetWebBase(QString("http://127.0.0.1:%1").arg(server.port()));
  // ExecuteUnattended returns only after the window closes, here by its own timer since AutoStop
  // is set.
  EXPECT_TRUE(forms->fmUpdate->ExecuteUnattended());  // closed by its timer, nobody clicked
  EXPECT_FALSE(forms->fmUpdate->ErrorFlag);
  EXPECT_TRUE(forms->fmUpdate->AutoStop);
  EXPECT_EQ(forms->fmUpdate->Tag, 0);
  EXPECT_FALSE(forms->fmUpdate->isVisible());
  // Both runs reached RunFinished: the failed one first, then the successful one.
  EXPECT_EQ(finished_, (std::vector<bool>{false, true}));
  EXPECT_TRUE(forms->fmUpdate->lbText->text().endsWith("Downloading... Ok.\r\nErase...  Program...  Reboot...  Ok.  "));
  ox::sim::UnitSnapshot unit;
  // The unit restarts into the new image after the run ends, so its snapshot is polled until the
  // version shows.
  ASSERT_TRUE(WaitUntil([&] { return ox::sim::GetUnit(*bus_, 0, &unit) && unit.version == "Ver.3.20"; }));
}

}  // namespace
