#include "app/page4_save.h"

#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/calibr_listing.h"
#include "app/core/private_dir.h"
#include "ui/numberedit.h"
#include "app/page1_welcome.h"
#include "app/page2_settings.h"
#include "app/page3_constants.h"
#include "ui/pagehost.h"
#include "ui/settings.h"
#include "app/tfmcalibrchoose.h"
#include "platform/net/download.h"
#include "platform/net/ftp.h"

using namespace ox::app;

namespace {

// A listing page of a few hundred files is far below this; a file of preferences is under 2 KiB.
constexpr std::size_t kListingMax = 4 * 1024 * 1024;
constexpr std::size_t kCalibrFileMax = 1024 * 1024;

QString Text(const std::string& s) { return QString::fromStdString(s); }
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string FilePath(const QString& name) { return QFile::encodeName(name).toStdString(); }
QString ShownPath(const std::string& message) { return QString::fromLocal8Bit(message.c_str()); }

std::tm SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Server transfers of the wizard: bounded, and the window keeps painting meanwhile.
ox::net::TransferOptions ServerOptions() {
  ox::net::TransferOptions options;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 30000;
  options.pump_events = true;
  return options;
}

// Busy for the length of a scope: the marquee shown and the wizard's command controls disabled.
class BusyScope {
 public:
  explicit BusyScope(PageHost& host) : host_(host) { host_.SetBusy(true); }
  ~BusyScope() { host_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  PageHost& host_;
};

}  // namespace

TSavePage::TSavePage(PageHost& host, TWelcomePage& welcome, TSettingsPage& settings,
                     TConstantsPage& constants)
    : host_(host), welcome_(welcome), settings_(settings), constants_(constants), local_time_(SystemLocalTime) {
  setObjectName("sTabSheet4");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  sButton5 = new QPushButton("Save Data", this);
  sButton5->setObjectName("sButton5");
  sButton6 = new QPushButton("Send file of calibration \nto the ftp server", this);
  sButton6->setObjectName("sButton6");
  for (QPushButton* b : {sButton5, sButton6}) {
    b->setMinimumSize(200, 48);
    layout->addWidget(b, 0, Qt::AlignLeft);
  }
  layout->addStretch(1);
  connect(sButton5, &QPushButton::clicked, this, &TSavePage::sButton5Click);
  connect(sButton6, &QPushButton::clicked, this, &TSavePage::sButton6Click);
  connect(welcome_.btOpen, &QPushButton::clicked, this, &TSavePage::btOpenClick);
}

void TSavePage::sButton5Click() {
  QFileDialog dialog(this, "Save Data", QString(), "Data Files (*.pref)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("pref");
  dialog.selectFile(welcome_.SerialNumber());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SavePrefFile(dialog.selectedFiles().first());
}

bool TSavePage::SavePrefFile(const QString& fileName) { return WritePref(FilePath(fileName), fileName); }

bool TSavePage::WritePref(const std::string& path, const QString& shown_name) {
  PrefText text;
  settings_.ReadText(text);
  constants_.ReadText(text);
  // Everything is converted before the file is touched: a field that is not a number leaves
  // any previous file of that name as it was.
  PrefData data;
  std::string bad;
  if (!PrefFromText(text, DecimalSeparator(), &data, &bad)) {
    host_.ShowPageError(Text(bad) + ". The file \"" + shown_name + "\" was not written.");
    return false;
  }
  std::string error;
  if (!WriteFileReplacing(path, EncodePref(data), &error)) {
    host_.ShowPageError(ShownPath(error));
    return false;
  }
  return true;
}

void TSavePage::sButton6Click() {
  // The upload pumps events; a second press meanwhile must not start a second one.
  if (sending_) return;
  sending_ = true;
  sButton6->setEnabled(false);
  {
    BusyScope busy(host_);
    Upload();
  }
  sButton6->setEnabled(true);
  sending_ = false;
}

// The file is written in a private folder rather than the program's (which may not be writable,
// and where another user could plant a link); it goes with the folder whatever happens. A file
// that cannot be written is not uploaded, and a failed upload says why.
void TSavePage::Upload() {
  const std::string serial = welcome_.SerialNumber().toLatin1().toStdString();
  if (serial.empty()) {
    host_.ShowPageError("The serial number of the unit is not known. Check the connections first.");
    return;
  }
  const std::string name = CalibrFileName(serial, local_time_());
  const PrivateDir dir;
  const std::string path = dir.FilePath(name);
  if (path.empty()) {
    host_.ShowPageError(ShownPath(dir.ok() ? "\"" + name + "\" is not a file name." : dir.error()));
    return;
  }
  if (!WritePref(path, Latin1(name))) return;

  const ox::net::FtpAccount account = ReadFtpAccount(host_.PreferencesIni());
  ox::net::UploadResult result;
  if (account.host.empty()) {
    result.error = "No FTP server is set (FtpHost in the [Server] section of Preferences.ini).";
  } else {
    result = ox::net::UploadFile(host_.context(), account, path, kCalibrFtpFolder, name, ServerOptions());
  }
  if (!result.ok) {
    host_.ShowPageError("The file \"" + Latin1(name) + "\" was not sent to the ftp server. " +
                        ShownPath(result.error));
  }
}

void TSavePage::btOpenClick() { Restore(); }

// The listing, the choice and the download as the maker's server offers them; the file is read
// from a private folder (never the program's), under a name checked to be one plain file name,
// and goes with the folder whatever happens.
void TSavePage::Restore() {
  const QString base = WebBaseAddress(host_.PreferencesIni());
  // No base address counts as no connection, like a listing that cannot be fetched.
  ox::net::DownloadResult listing;
  if (!base.isEmpty()) {
    BusyScope busy(host_);
    listing = ox::net::DownloadWhole(host_.context(), CalibrListingUrl(base.toStdString()), kListingMax,
                                     ServerOptions());
  }
  if (!listing.ok) {
    host_.ShowPageError("Internet connection lost");
    return;
  }
  const std::string serial = welcome_.SerialNumber().toLatin1().toStdString();
  const std::vector<std::string> names = CalibrFileNames(listing.bytes, serial);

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
  const std::string& name = names[size_t(chosen)];

  const PrivateDir dir;
  const std::string path = dir.FilePath(name);
  if (path.empty()) {
    host_.ShowPageError(ShownPath(dir.ok() ? "\"" + name + "\" is not a file name." : dir.error()));
    return;
  }
  {
    BusyScope busy(host_);
    std::string error;
    if (!ox::net::DownloadToFile(host_.context(), CalibrFileUrl(base.toStdString(), name), path, kCalibrFileMax,
                                 ServerOptions(), &error)) {
      host_.ShowPageError("The file \"" + Latin1(name) + "\" could not be downloaded. " + ShownPath(error));
      return;
    }
  }
  // The kind comes from the server's name, not from the folder it was put in.
  OpenFileAs(path, KindOfFileName(name));
}

void TSavePage::OpenFile(const QString& fileName) {
  OpenFileAs(FilePath(fileName), KindOfFileName(fileName.toStdString()));
}

void TSavePage::OpenFileAs(const std::string& path, PrefKind kind) {
  // The whole file is read and checked before any control changes or anything is sent.
  PrefData data;
  std::string error;
  if (!ReadPrefFile(path, kind, &data, &error)) {
    host_.ShowPageError(ShownPath(error));
    return;
  }
  PrefText text;
  PrefToText(data, DecimalSeparator(), &text);
  if (kind == PrefKind::Pref) settings_.ShowText(text);
  constants_.ShowText(text);

  // The busy indicator spans the window while the table goes to the unit.
  host_.SetBusyWide(true);
  if (kind == PrefKind::Pref) settings_.btSetDataClick();
  constants_.btSetCalibrDataClick();
  host_.SetBusyWide(false);
}
