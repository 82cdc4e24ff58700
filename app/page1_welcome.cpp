#include "app/page1_welcome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "app/core/calibr_listing.h"
#include "ui/core/numtext.h"
#include "app/core/prefdoc.h"
#include "platform/private_dir.h"
#include "ui/pagehost.h"
#include "app/sendchecks.h"
#include "app/servertransfer.h"
#include "ui/numberedit.h"
#include "ui/settings.h"
#include "app/tfmcalibrchoose.h"
#include "ops/exchange.h"
#include "ops/unit.h"
#include "platform/net/download.h"
#include "platform/net/http.h"

using namespace ox::app;

namespace {

const char* const kEol = "\r\n";
// The version file is tiny; anything past 1 KiB is not a version.
constexpr std::size_t kVersionFileMax = 1024;
// A listing page of a few hundred files is far below this; a file of preferences is under 2 KiB.
constexpr std::size_t kCalibrFileMax = 1024 * 1024;

QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string FilePath(const QString& name) { return QFile::encodeName(name).toStdString(); }
QString ShownPath(const std::string& message) { return QString::fromLocal8Bit(message.c_str()); }

QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

TWelcomePage::TWelcomePage(PageHost& host) : host_(host) {
  setObjectName("sTabSheet1");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);

  lbWelcome = new QLabel(this);
  lbWelcome->setObjectName("lbWelcome");
  lbWelcome->setText(
      "Welcome to the configuration program of bias control unit by TREVAMO. \n"
      "This program allows to setting up  Control Unit. \n"
      "Please follow the instructions.");
  lbWelcome->setStyleSheet("color: white;");
  grid->addWidget(lbWelcome, 0, 0, 1, 3);

  lbCount = new QLabel(this);
  lbCount->setObjectName("lbCount");
  lbCount->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbCount->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The refusal lines are longer than the room beside the buttons at the window's size.
  lbCount->setWordWrap(true);
  lbCount->setMinimumWidth(290);
  grid->addWidget(lbCount, 1, 0, 6, 1);

  btReEnumerate = Button("btReEnumerate", "Check the\nconnections", this);
  btUpdate = Button("btUpdate", "   Update    Firmware", this);
  btUpdatePC = Button("btUpdatePC", "Update\nFirmware\nfrom PC", this);
  btOpen = Button("btOpen", "Restore preferences", this);
  btOpenPC = Button("btOpenPC", "Restore preferences from PC", this);
  btFTDI = Button("btFTDI", "Base configuration && test\nOnly for TREVAMO's specialists", this);
  btUpdate->setProperty("Tag", 0);
  btUpdatePC->setProperty("Tag", 1);
  grid->addWidget(btReEnumerate, 1, 1);
  grid->addWidget(btUpdatePC, 1, 2);
  grid->addWidget(btUpdate, 2, 1, 1, 2);
  grid->addWidget(btOpen, 3, 1, 1, 2);
  grid->addWidget(btOpenPC, 4, 1, 1, 2);
  grid->addWidget(btFTDI, 5, 1, 1, 2);
  grid->setRowStretch(6, 1);
  grid->setColumnStretch(0, 1);
  btFTDI->hide();
  // Nothing to update or restore before discovery has found the unit.
  for (QWidget* w : {btUpdate, btUpdatePC, btOpen, btOpenPC}) w->setEnabled(false);

  connect(btReEnumerate, &QPushButton::clicked, this, &TWelcomePage::btReEnumerateClick);
  connect(btUpdate, &QPushButton::clicked, this, &TWelcomePage::btUpdateClick);
  connect(btUpdatePC, &QPushButton::clicked, this, &TWelcomePage::btUpdateClick);
  connect(btOpen, &QPushButton::clicked, this, &TWelcomePage::btOpenClick);
  connect(btOpenPC, &QPushButton::clicked, this, &TWelcomePage::btOpenPCClick);
  connect(btFTDI, &QPushButton::clicked, this, &TWelcomePage::btFTDIClick);
}

QList<QWidget*> TWelcomePage::CommandControls() const {
  return {btReEnumerate, btUpdate, btUpdatePC, btOpen, btOpenPC, btFTDI};
}

QString TWelcomePage::SerialNumber() const {
  return QString::fromStdString(ox::protocol::SerialFromReport(lbCount->text().toStdString()));
}

void TWelcomePage::btReEnumerateClick() { ReEnumerate(); }

void TWelcomePage::btUpdateClick() {
  const auto* source = qobject_cast<QPushButton*>(sender());
  emit UpdateFirmware(source ? source->property("Tag").toInt() : 0);
}

void TWelcomePage::btOpenPCClick() {
  const QString name =
      QFileDialog::getOpenFileName(this, "Restore preferences", QString(), "Data Files (*.bbc *.pref)");
  if (name.isEmpty()) return;
  OpenFile(name);
}

void TWelcomePage::btFTDIClick() { emit OpenBaseConfiguration(); }

namespace {

// The parts read from a unit count as held no more: the pages show them empty and a write
// refuses them until they are read again.
void ForgetUnitParts(ox::protocol::UnitDocument& doc) {
  using Origin = ox::protocol::UnitDocument::Origin;
  if (doc.settings_origin == Origin::kUnit) doc.settings_origin = Origin::kNone, doc.has_settings = false;
  if (doc.constants_origin == Origin::kUnit) doc.constants_origin = Origin::kNone, doc.has_constants = false;
  if (doc.table_origin == Origin::kUnit) doc.table_origin = Origin::kNone, doc.has_table = false;
}

}  // namespace

// Discovery runs as a unit operation; what the page shows is set on the window's thread as the
// steps report it, the buttons once it has ended.
void TWelcomePage::ReEnumerate() {
  if (host_.UnitJobRunning()) return;
  btFTDI->hide();
  for (QWidget* w : {btUpdate, btUpdatePC}) w->setEnabled(false);
  emit UnitReady(false);
  for (QWidget* w : {btOpen, btOpenPC}) w->setEnabled(false);

  struct Found {
    bool show_ftdi = false;
    bool opened = false;
    bool update = false;
    std::string serial;
  };
  auto found = std::make_shared<Found>();
  const std::string base = WebBaseAddress(host_.PreferencesIni()).toStdString();
  const std::string agent = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  const auto show = [this](ox::ui::UnitJob& job, const QString& text) {
    job.Post([this, text] { lbCount->setText(text); });
  };
  host_.RunUnitJob(
      [found, base, agent, show, selector = selector_, before = opened_serial_](ox::ui::UnitJob& job) {
        ox::protocol::UnitLink& link = job.link;
        link.CloseUnitLink();
        job.context.SleepMs(10);
        const auto count = link.GetFTDeviceCount();
        if (!job.Report(count)) {
          show(job, "Error");
          return;
        }
        QString report = QString("FTDI devices: %1").arg(*count) + kEol;
        const auto scan = ox::protocol::FindUnit(job.context.bridge, ox::protocol::kDiscoveryRule);
        const int units = scan ? int(scan->units.size()) : 0;
        int unit_index = units > 0 ? scan->units.back() : -1;
        report += QString::number(units) + " device(s) is (are) found" + kEol;
        found->show_ftdi = units == 0 && *count != 0;
        if (!selector.empty() && units > 0) {
          // A unit named on the command line: the one it names, however many there are.
          const auto listed = ox::ops::ListBridges(job.context, false);
          const auto chosen = listed ? ox::ops::SelectUnit(*listed, selector)
                                     : ox::Result<ox::ops::BridgeInfo>(ox::Fail(listed.reason(), listed.code()));
          if (!chosen) {
            show(job, report + QString::fromStdString(chosen.reason()));
            return;
          }
          unit_index = chosen->index;
        } else if (units != 1) {
          report += QString::fromUtf8("Невозможно провести настройку подключенного прибора.") + kEol +
                    QString::fromUtf8("Убедитесь, что устройство подключено и оно только одно.");
          show(job, report);
          return;
        }
        report += "Description: " + Latin1(link.QueryFTDescription(unit_index).value_or({})) + kEol;
        // A number that could not be read shows as none (the box tells why), never as another text.
        const auto serial = link.GetFTDeviceSerialNo(unit_index);
        job.Report(serial);
        report += "S/N: " + Latin1(serial.value_or({})) + kEol;
        show(job, report);

        // The unit's own index: with another bridge in front of it, device 0 is not the unit.
        if (!link.OpenWindowProfile(unit_index)) return;

        // A request that could not be sent leaves the version untold.
        const std::string version = link.ReadVersion().value_or({});
        report += "Firmware version: " + Latin1(version);
        if (version == ox::protocol::kVersionUnknown) report += " or less";
        show(job, report);

        const QString available = FetchAvailableVersion(job.context, base, agent);
        if (available == "-1") {
          report += kEol + QString("Can't connect to the internet");
        } else {
          report += kEol + QString("Aviable firmware version: ") + available;
          found->update = true;
        }
        show(job, report);
        link.SetOpen(true);
        found->opened = true;
        found->serial = serial.value_or({});
        // Another unit (or one whose number could not be read): what the pages hold of the unit
        // before is not this one's, so none of it may be written here until this one is read.
        // A file the user chose stays what it is.
        if (found->serial.empty() || found->serial != before) ForgetUnitParts(job.doc);
      },
      [this, found](ox::ui::UnitJob&) {
        if (found->show_ftdi) btFTDI->show();
        if (found->update) btUpdate->setEnabled(true);
        if (!found->opened) return;
        opened_serial_ = found->serial;
        emit UnitReady(true);
        for (QWidget* w : {btOpen, btOpenPC, btUpdatePC, btFTDI}) w->setEnabled(true);
      });
}

// "-1" whenever no usable answer came: no base address (offline), no connection, an error
// status or an empty file. The label then says there is no connection and no update is offered.
QString TWelcomePage::FetchAvailableVersion(const ox::Context& context, const std::string& base,
                                            const std::string& agent) {
  if (base.empty()) return "-1";
  ox::net::TransferOptions options;
  options.max_bytes = kVersionFileMax;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 10000;  // a short text; the window must not hang on a mute server
  options.user_agent = agent;
  const auto result = ox::net::HttpGet(context, base + "/~dorvane/ordavexHWV.txt", options);
  if (!result || result->empty()) return "-1";
  const std::size_t zero = result->find('\0');
  return Latin1(result->substr(0, zero));
}

// ---- restoring preferences ----

// The listing, the choice and the download as the maker's server offers them; the file is read
// from a private folder (never the program's), under a name checked to be one plain file name,
// and goes with the folder whatever happens.
void TWelcomePage::btOpenClick() {
  const std::string base = WebBaseAddress(host_.PreferencesIni()).toStdString();
  const std::string serial = SerialNumber().toLatin1().toStdString();
  auto listed = std::make_shared<ox::Result<std::vector<std::string>>>(ox::Fail(""));
  host_.RunUnitJob(
      [base, serial, listed](ox::ui::UnitJob& job) {
        job.leaves_document = true;
        // No base address counts as no connection, like a listing that cannot be fetched.
        *listed = ox::ops::ListPreferences(job.context, base, serial, ServerOptions());
      },
      [this, base, listed](ox::ui::UnitJob&) {
        if (!*listed) {
          host_.ShowPageError("Internet connection lost");
          return;
        }
        ChooseAndDownload(base, **listed);
      });
}

void TWelcomePage::ChooseAndDownload(const std::string& base, const std::vector<std::string>& names) {
  if (!chooser_) chooser_ = new TfmCalibrChoose(window());
  chooser_->sListBox->clear();
  for (const std::string& name : names) {
    // A long name is cut by the small window; its tip shows it whole.
    auto* item = new QListWidgetItem(Latin1(name), chooser_->sListBox);
    item->setToolTip(item->text());
  }
  chooser_->exec();
  const int chosen = chooser_->Result();
  if (chosen < 0 || chosen >= int(names.size())) return;
  const std::string name = names[size_t(chosen)];

  auto dir = std::make_shared<const ox::PrivateDir>();
  const std::string path = dir->FilePath(name);
  if (path.empty()) {
    host_.ShowPageError(ShownPath(dir->ok() ? "\"" + name + "\" is not a file name." : dir->error()));
    return;
  }
  auto fetched = std::make_shared<ox::Result<>>(ox::Fail(""));
  host_.RunUnitJob(
      [base, name, path, fetched](ox::ui::UnitJob& job) {
        job.leaves_document = true;
        *fetched = ox::ops::DownloadPreferences(job.context, base, name, path, kCalibrFileMax, ServerOptions());
      },
      // The folder goes once the file has been read (or not fetched).
      [this, dir, name, path, fetched](ox::ui::UnitJob&) {
        if (!*fetched) {
          host_.ShowPageError("The file \"" + Latin1(name) + "\" could not be downloaded. " + ShownPath(fetched->reason()));
          return;
        }
        // The kind comes from the server's name, not from the folder it was put in.
        OpenFileAs(path, KindOfFileName(name));
      });
}

void TWelcomePage::OpenFile(const QString& fileName) {
  OpenFileAs(FilePath(fileName), KindOfFileName(fileName.toStdString()));
}

// The whole file is read and checked before the document changes or anything is sent; then the
// pages show it and it goes to the unit as their SetData buttons send it, as one operation.
void TWelcomePage::OpenFileAs(const std::string& path, PrefKind kind) {
  if (host_.UnitJobRunning()) return;
  if (const ox::Result<> loaded = LoadPref(path, kind, host_.document()); !loaded) {
    host_.ShowPageError(ShownPath(loaded.reason()));
    return;
  }
  host_.DocumentChanged();

  const ox::ops::WriteOptions options = WriteOptionsOf(host_);
  // The busy indicator spans the window while the file goes to the unit.
  host_.SetBusyWide(true);
  host_.RunUnitJob(
      [kind, options](ox::ui::UnitJob& job) {
        if (!job.Report(job.link.EnsureOpen())) return;
        ReportWrite(job, ox::ops::SendRestored(job.session, job.doc, kind, options));
      },
      [this](ox::ui::UnitJob&) { host_.SetBusyWide(false); });
}
