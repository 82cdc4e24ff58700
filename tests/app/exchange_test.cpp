// "Restore preferences" from the maker's web server and the upload of the present preferences
// to its FTP server, on the simulated unit, against real servers on 127.0.0.1: an HTTP server
// that publishes the FTP account's public_html as "/~dorvane" (as the maker's servers do), and
// an FTP server (pyftpdlib).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/forms.h"
#include "ui/look.h"
#include "app/page1_welcome.h"
#include "app/page4_save.h"
#include "ui/settings.h"
#include "app/tfmcalibrchoose.h"
#include "app/tfmmain.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/runtime.h"
#include "protocol/commands.h"
#include "protocol/records.h"
#include "sim/sim.h"
#include "tests/support/server_process.h"
#include "tests/support/gui_app.h"
#include "tests/support/local_time.h"

namespace fs = std::filesystem;
using ox::net::testing::ReadAll;
using ox::net::testing::ScratchDir;
using ox::net::testing::ServerProcess;
using ox::net::testing::WriteAll;
using Names = std::vector<std::string>;

namespace {

// The windows of the running case, made as the program makes them (app/forms.h).
std::unique_ptr<TForms> forms;

constexpr const char* kSerial = "A1B2C3";
constexpr const char* kUser = "dorvane";
// Distinct enough that finding it anywhere means it leaked.
constexpr const char* kPassword = "Pw-7qZr41xK-secret";

// A unit whose every setting differs from the simulator's defaults.
const std::string kFirstUnit =
    "[device]\nserial = A1B2C3\noptions = 0x03\n"
    "limits = 9,-9,0.9,-0.9,8,-8,0.8,-0.8,0.002,0.2,0.003,0.3,0.05\n"
    "constants = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,0.5,-0.5,17,18,19,20,21,22\n"
    "table_adc = 100,200,300\ntable_temp = 1.5,2.5,3.5\n";

QApplication& App() { return ox::test::TestApp("test_server_exchange", true); }

using Boxes = ox::test::BoxTexts;

std::tm LocalTime(int y, int mo, int d, int h, int mi) { return ox::test::LocalTime(y, mo, d, h, mi, 42); }

std::array<std::uint8_t, 96> ConstBytes(const ox::protocol::TEEConstThread& c) {
  std::array<std::uint8_t, 96> b;
  ox::protocol::EncodeConst(c, b.data());
  return b;
}

// One row of an Apache-style index page.
std::string Row(const std::string& name) {
  return "<tr><td><a href=\"" + name + "\">" + name + "</a></td><td align=\"right\">2014-03-03 14:07</td></tr>\n";
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.push_back(e.path().lexically_relative(dir).string());
  return names;
}

// The command codes the host wrote to the unit, from the wire trace after `mark` bytes.
std::set<int> WrittenCodes(const fs::path& trace, size_t mark) {
  std::set<int> codes;
  const std::string all = ReadAll(trace);
  const std::string text = mark < all.size() ? all.substr(mark) : std::string();
  for (size_t at = text.find(" > C0 "); at != std::string::npos; at = text.find(" > C0 ", at + 1))
    codes.insert(std::stoi(text.substr(at + 6, 2), nullptr, 16));
  return codes;
}

class Exchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { App(); }

  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
    fs::create_directories(Calibr());
    fs::create_directories(root_ / "http");
    // The web server publishes the FTP account's public_html as "/~dorvane".
    fs::create_directory_symlink(root_ / "ftp/public_html", root_ / "http/~dorvane");
    fs::create_directories(Tmp());
    // The program's private folders go here, so a test sees what they leave behind.
    const char* t = std::getenv("TMPDIR");
    saved_tmpdir_ = t ? std::optional<std::string>(t) : std::nullopt;
    tmpdir_set_ = true;
    ::setenv("TMPDIR", Tmp().c_str(), 1);

    std::string error;
    ASSERT_TRUE(http_.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "http", (root_ / "http").string()}, 15000, &error))
        << error;
    // The password reaches the test's FTP server on its input, not on its command line.
    ASSERT_TRUE(ftp_.Start({OX_TEST_PYTHON, OX_TEST_SERVERS, "ftp", (root_ / "ftp").string(), kUser, "-"}, 15000,
                           &error, std::string(kPassword) + "\n"))
        << error;
    ASSERT_TRUE(config_.isValid());
    SetServer("WebBase", WebBase());
    SetServer("FtpHost", QString("127.0.0.1:%1").arg(ftp_.port()));
    SetServer("FtpUser", kUser);
    SetServer("FtpPassword", kPassword);

    ox::Environment env = ox::ReadEnvironment();
    env.backend = "sim";
    runtime_ = std::make_unique<ox::Runtime>(env, clock_);
    bus_ = ox::sim::BusOf(runtime_->context());
    ASSERT_NE(bus_, nullptr);
  }

  void TearDown() override {
    chooser_timer_.reset();
    forms.reset();
    if (!tmpdir_set_) return;
    if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  fs::path Calibr() const { return root_ / "ftp/public_html/Calibr"; }
  fs::path Tmp() const { return root_ / "tmp"; }
  fs::path Trace() const { return root_ / "wire.txt"; }
  // Where the trace ends now; WrittenSince tells what the host wrote after that.
  size_t Mark() const { return ReadAll(Trace()).size(); }
  std::set<int> WrittenSince(size_t mark) const { return WrittenCodes(Trace(), mark); }
  QString WebBase() const { return QString("http://127.0.0.1:%1").arg(http_.port()); }
  QString Ini() const { return PreferencesIniPath(config_.path()); }
  void SetServer(const char* key, const QString& value) {
    QSettings ini(Ini(), QSettings::IniFormat);
    ini.setValue(QString("Server/") + key, value);
  }

  // A unit on the bus (traced), the six windows, and discovery run once.
  void Start(const std::string& scenario) {
    std::string error;
    ASSERT_TRUE(ox::sim::LoadScenarioText(*bus_, "[bus]\ntrace = " + Trace().string() + "\n" + scenario, &error))
        << error;
    forms = std::make_unique<TForms>(runtime_->context(), config_.path());
    m = forms->fmMain.get();
    m->tStartTimer->stop();
    m->SetBoxUi(&boxes);
    m->PageUi = &boxes;
    m->Save->SetLocalTime([] { return LocalTime(2015, 12, 1, 9, 5); });
    m->Welcome->ReEnumerate();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(m->SerialNumber().toStdString(), kSerial);
  }
  void Restart(const std::string& scenario) {
    chooser_timer_.reset();
    forms.reset();
    Start(scenario);
  }

  ox::sim::UnitSnapshot Unit() {
    ox::sim::UnitSnapshot s;
    EXPECT_TRUE(ox::sim::GetUnit(*bus_, 0, &s));
    return s;
  }
  QLineEdit* Edit(const char* name) { return m->findChild<QLineEdit*>(name); }
  // Clicks a button and lets the operations it starts (a listing, a download, a restore) end.
  void Click(const char* name) {
    m->findChild<QPushButton*>(name)->click();
    ASSERT_TRUE(Settled());
  }
  bool Settled() {
    return ox::test::RunEventsUntil([this] { return !m->UnitJobRunning(); }, 60000);
  }
  bool Idle() const { return !m->sProgressBar1->isVisibleTo(m) && m->btNext->isEnabled() && m->Welcome->btOpen->isEnabled(); }

  // What the chooser lists when it shows; then `act` (select, Ok, Cancel) runs on it. The chooser
  // is modal, so this runs from inside the click that opens it.
  void WhenChooserShows(std::function<void(TfmCalibrChoose&)> act) {
    chooser_shown_ = false;
    chooser_timer_ = std::make_unique<QTimer>();
    chooser_timer_->setInterval(5);
    QObject::connect(chooser_timer_.get(), &QTimer::timeout, [this, act] {
      if (!forms->fmCalibrChoose->isVisible()) return;
      chooser_timer_->stop();
      chooser_shown_ = true;
      listed_.clear();
      for (int i = 0; i < forms->fmCalibrChoose->sListBox->count(); ++i)
        listed_.push_back(forms->fmCalibrChoose->sListBox->item(i)->text().toStdString());
      act(*forms->fmCalibrChoose.get());
    });
    chooser_timer_->start();
  }
  static void Select(TfmCalibrChoose& c, int row) { c.sListBox->item(row)->setSelected(true); }

  ScratchDir scratch_;
  fs::path root_;
  std::optional<std::string> saved_tmpdir_;
  bool tmpdir_set_ = false;
  ServerProcess http_;
  ServerProcess ftp_;
  QTemporaryDir config_;
  // Scaled time keeps the unit's fixed waits short; the network time-outs stay seconds long.
  ox::ScaledClock clock_{5};
  std::unique_ptr<ox::Runtime> runtime_;
  ox::sim::Bus* bus_ = nullptr;
  Boxes boxes;
  TfmMain* m = nullptr;
  std::unique_ptr<QTimer> chooser_timer_;
  bool chooser_shown_ = false;
  Names listed_;
};

// The upload of one unit's preferences, restored through "Restore preferences" into a fresh
// unit of the same serial number: it then holds the same options, limits, constants and table.
TEST_F(Exchange, SentPreferencesRestoreIntoASecondUnit) {
  Start(kFirstUnit);
  Click("btGetData");
  Click("btGetCalibrData");
  Click("btSetData");  // the unit holds exactly what the pages show
  Click("btSetCalibrData");
  const auto source = Unit().working;

  Click("sButton6");
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  EXPECT_TRUE(Idle());
  const std::string name = "A1B2C3_2015_12_01_09_05.pref";
  EXPECT_EQ(FilesIn(Calibr()), Names{name});
  // What is uploaded is what "Save Data" writes.
  const fs::path saved = root_ / "saved.pref";
  ASSERT_TRUE(m->Save->SavePrefFile(QString::fromStdString(saved.string())));
  EXPECT_EQ(ReadAll(Calibr() / name), ReadAll(saved));
  EXPECT_EQ(FilesIn(Tmp()), Names{});

  // A second unit: same serial, the simulator's defaults everywhere else.
  Restart("[device]\nserial = A1B2C3\noptions = 0x10\n");
  const auto fresh = Unit().working;
  ASSERT_NE(fresh.options, source.options);
  ASSERT_NE(fresh.table.adc, source.table.adc);
  size_t mark = Mark();
  WhenChooserShows([](TfmCalibrChoose& c) {
    Select(c, 0);
    c.btOk->click();
  });
  Click("btOpen");
  ASSERT_TRUE(chooser_shown_);
  EXPECT_EQ(listed_, Names{name});
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  EXPECT_TRUE(Idle());
  const auto restored = Unit().working;
  EXPECT_EQ(restored.options, source.options);
  EXPECT_EQ(ox::protocol::LimitsToArray(restored.limits), ox::protocol::LimitsToArray(source.limits));
  EXPECT_EQ(ConstBytes(restored.constants), ConstBytes(source.constants));
  EXPECT_EQ(restored.table.adc, source.table.adc);
  EXPECT_EQ(restored.table.temp, source.table.temp);
  const std::set<int> sent = WrittenSince(mark);
  namespace cmd = ox::protocol::cmd;
  for (int code : {cmd::kPutLimits, cmd::kPutOptions, cmd::kPutConst, cmd::kPutPage})
    EXPECT_TRUE(sent.count(code)) << "code " << code << " not sent";
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "9");
  // No copy stays behind: not in the temporary folder, not beside the program.
  EXPECT_EQ(FilesIn(Tmp()), Names{});
  EXPECT_FALSE(fs::exists(fs::path(QCoreApplication::applicationDirPath().toStdString()) / name));
  EXPECT_FALSE(fs::exists(fs::current_path() / name));

  // Cancel restores nothing, also with an entry selected and after an earlier restore.
  Edit("edCH1MAXU")->setText("1.5");
  mark = Mark();
  WhenChooserShows([](TfmCalibrChoose& c) {
    Select(c, 0);
    c.btCancel->click();
  });
  Click("btOpen");
  ASSERT_TRUE(chooser_shown_);
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "1.5");
  EXPECT_EQ(WrittenSince(mark), std::set<int>{});
  EXPECT_TRUE(boxes.texts.empty());
  // Closing the chooser any other way is a Cancel too.
  WhenChooserShows([](TfmCalibrChoose& c) {
    Select(c, 0);
    c.close();
  });
  Click("btOpen");
  ASSERT_TRUE(chooser_shown_);
  EXPECT_EQ(Edit("edCH1MAXU")->text(), "1.5");
  EXPECT_EQ(WrittenSince(mark), std::set<int>{});
}

// The chooser lists the connected unit's files in the listing's order; "Ok" with no entry
// selected (or an empty list) restores nothing.
TEST_F(Exchange, ChooserListsThisUnitsFilesOnly) {
  Start("[device]\nserial = A1B2C3\n");
  for (const char* file : {"A1B2C3_2014_01_20_08_00.pref", "A1B2C3_2013_05_02_10_11.pref",
                           "FT5QX2AB_2014_03_03_14_07.pref", "A1B2C3X_2015_01_01_00_00.pref"})
    WriteAll(Calibr() / file, "x");
  const struct {
    const char* what;
    std::string index;  // the listing page; empty: the server's own listing of the folder
    Names listed;
  } cases[] = {
      {"the server's own listing", "", {"A1B2C3_2013_05_02_10_11.pref", "A1B2C3_2014_01_20_08_00.pref"}},
      {"two files in the listing's order",
       Row("A1B2C3_2014_01_20_08_00.pref") + Row("FT5QX2AB_2014_03_03_14_07.pref") + Row("A1B2C3_2013_05_02_10_11.pref"),
       {"A1B2C3_2014_01_20_08_00.pref", "A1B2C3_2013_05_02_10_11.pref"}},
      {"other serial numbers only", Row("FT5QX2AB_2014_03_03_14_07.pref") + Row("A1B2C3X_2015_01_01_00_00.pref"), {}},
      {"no </a> after the last name", Row("A1B2C3_a.pref") + "<a href=\"A1B2C3_b.pref\">A1B2C3_b.p",
       {"A1B2C3_a.pref", "A1B2C3_b.pref"}},
      {"a name cut inside the address", Row("A1B2C3_a.pref") + "<a href=\"A1B2C3_b.pr", {"A1B2C3_a.pref"}},
      {"hostile names",
       Row("A1B2C3/../../x.pref") + Row("A1B2C3_a/b.pref") + Row("A1B2C3_..\\x.pref") + Row("A1B2C3_\x01.pref") +
           Row("A1B2C3_run.sh") + Row("A1B2C3_ok.pref"),
       {"A1B2C3_ok.pref"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Calibr() / "index.html");
    if (!c.index.empty()) WriteAll(Calibr() / "index.html", "<html><body><table>\n" + c.index + "</table></body></html>\n");
    Edit("edCH1MAXU")->setText("1.5");
    const size_t mark = Mark();
    WhenChooserShows([](TfmCalibrChoose& c) { c.btOk->click(); });
    Click("btOpen");
    ASSERT_TRUE(chooser_shown_);
    EXPECT_EQ(listed_, c.listed);
    EXPECT_EQ(forms->fmCalibrChoose->windowTitle(), "Choose actual file");
    EXPECT_EQ(Edit("edCH1MAXU")->text(), "1.5");
    EXPECT_EQ(WrittenSince(mark), std::set<int>{});
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(Idle());
    EXPECT_EQ(FilesIn(Tmp()), Names{});
  }
}

// No base address and a listing that cannot be fetched both mean no connection; a file that
// cannot be downloaded says so. Nothing is sent and nothing stays behind.
TEST_F(Exchange, RestoreWithoutTheServerChangesNothing) {
  Start("[device]\nserial = A1B2C3\n");
  const struct {
    const char* what;
    QString base;
    std::string text;
  } cases[] = {
      {"no base address", "", "Internet connection lost"},
      {"nobody listening", "http://127.0.0.1:9", "Internet connection lost"},
      {"no such folder", WebBase() + "/nowhere", "Internet connection lost"},
      {"a listed file that is gone", WebBase(), "The file \"A1B2C3_gone.pref\" could not be downloaded."},
  };
  WriteAll(Calibr() / "index.html", Row("A1B2C3_gone.pref"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetServer("WebBase", c.base);
    boxes.texts.clear();
    Edit("edCH1MAXU")->setText("1.5");
    const size_t mark = Mark();
    WhenChooserShows([](TfmCalibrChoose& c) {
      Select(c, 0);
      c.btOk->click();
    });
    Click("btOpen");
    EXPECT_EQ(chooser_shown_, c.base == WebBase());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].rfind(c.text, 0), 0u) << boxes.texts[0];
    EXPECT_EQ(Edit("edCH1MAXU")->text(), "1.5");
    EXPECT_EQ(WrittenSince(mark), std::set<int>{});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(FilesIn(Tmp()), Names{});
  }
}

// A failed upload says why in a box and leaves nothing behind; the wizard is usable again.
TEST_F(Exchange, FailedUploadShowsWhyAndLeavesNothing) {
  Start(kFirstUnit);
  Click("btGetData");
  Click("btGetCalibrData");
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string text;
  } cases[] = {
      {"login refused", [&] { SetServer("FtpUser", "intruder"); }, "logging in"},
      {"no folder on the server", [&] { fs::remove(Calibr()); }, "changing to the folder \"/public_html/Calibr/\""},
      {"no FTP server set", [&] { SetServer("FtpHost", ""); }, "No FTP server is set"},
      {"constants the document does not hold", [&] { m->Document.has_constants = false; },
       "'' in Channel1 U_slope is not a valid number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    boxes.texts.clear();
    Click("sButton6");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(c.text), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find("A1B2C3_2015_12_01_09_05.pref"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(FilesIn(root_ / "ftp/public_html").size(), fs::exists(Calibr()) ? 1u : 0u);
    EXPECT_EQ(FilesIn(Tmp()), Names{});
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(m->Save->sButton6->isEnabled());
    // Put right again for the next case.
    m->Document.has_constants = true;
    SetServer("FtpUser", kUser);
    SetServer("FtpHost", QString("127.0.0.1:%1").arg(ftp_.port()));
    fs::create_directories(Calibr());
  }
  boxes.texts.clear();
  Click("sButton6");
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  EXPECT_EQ(FilesIn(Calibr()), Names{"A1B2C3_2015_12_01_09_05.pref"});
}

// Standard output and error of the whole exchange (sends, a refused login, a restore) are written
// to a file for the search below.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& file) {
    std::fflush(stdout);
    std::fflush(stderr);
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd_, 1);
    ::dup2(fd_, 2);
  }
  ~CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    for (int fd : {fd_, saved_out_, saved_err_}) ::close(fd);
  }

 private:
  int fd_ = -1, saved_out_ = -1, saved_err_ = -1;
};

// The FTP password appears nowhere: not in the program's output, its boxes, its windows' texts
// or any file it or the servers wrote; only Preferences.ini holds it, readable by its owner only.
TEST_F(Exchange, PasswordAppearsNowhere) {
  const fs::path output = root_ / "output.txt";
  {
    CapturedOutput capture(output);
    Start(kFirstUnit);
    Click("btGetData");
    Click("btGetCalibrData");
    Click("sButton6");
    SetServer("FtpUser", "intruder");
    m->Save->SetLocalTime([] { return LocalTime(2016, 1, 2, 3, 4); });
    Click("sButton6");
    SetServer("FtpHost", QString("127.0.0.1:%1").arg(ftp_.port()) + "/x@y");
    Click("sButton6");
    WhenChooserShows([](TfmCalibrChoose& c) {
      Select(c, 0);
      c.btOk->click();
    });
    Click("btOpen");
    ASSERT_TRUE(chooser_shown_);
  }
  EXPECT_EQ(boxes.texts.size(), 2u);
  const std::string secret = kPassword;
  for (const std::string& text : boxes.texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  for (QWidget* w : QApplication::allWidgets()) {
    QStringList texts = {w->windowTitle(), w->toolTip()};
    if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    if (auto* list = qobject_cast<QListWidget*>(w))
      for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    for (const QString& t : texts) EXPECT_FALSE(t.contains(kPassword)) << w->objectName().toStdString();
  }
  int searched = 0;
  const fs::path ini = Ini().toStdString();
  for (const fs::path& dir : {root_, fs::path(config_.path().toStdString())}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file() || e.path() == ini) continue;
      ++searched;
      EXPECT_EQ(ReadAll(e.path()).find(secret), std::string::npos) << e.path();
    }
  }
  EXPECT_GE(searched, 3);  // the output, the trace, the uploaded file at least
  EXPECT_NE(ReadAll(ini).find(secret), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
