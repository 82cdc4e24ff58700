#include "app/page4_save.h"

#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "app/core/calibr_listing.h"
#include "app/core/prefdoc.h"
#include "ops/exchange.h"
#include "platform/private_dir.h"
#include "app/page1_welcome.h"
#include "ui/pagehost.h"
#include "app/servertransfer.h"
#include "ui/settings.h"
#include "platform/net/ftp.h"

using namespace ox::app;

namespace {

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

}  // namespace

TSavePage::TSavePage(PageHost& host, TWelcomePage& welcome)
    : host_(host), welcome_(welcome), local_time_(SystemLocalTime) {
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
}

QList<QWidget*> TSavePage::CommandControls() const { return {sButton5, sButton6}; }

void TSavePage::SetChooser(TfmCalibrChoose* chooser) { welcome_.SetChooser(chooser); }

void TSavePage::sButton5Click() {
  QFileDialog dialog(this, "Save Data", QString(), "Data Files (*.pref)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("pref");
  dialog.selectFile(welcome_.SerialNumber());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SavePrefFile(dialog.selectedFiles().first());
}

bool TSavePage::SavePrefFile(const QString& fileName) { return WritePref(FilePath(fileName), fileName); }

// A document that lacks a part (nothing read, restored or typed there) leaves any previous
// file of that name as it was.
bool TSavePage::WritePref(const std::string& path, const QString& shown_name) {
  const ox::Result<> saved = SavePref(host_.document(), path);
  if (saved) return true;
  if (saved.code() == ox::app::kPrefIncomplete)
    host_.ShowPageError(Text(saved.reason()) + ". The file \"" + shown_name + "\" was not written.");
  else
    host_.ShowPageError(ShownPath(saved.reason()));
  return false;
}

// The file is written in a private folder rather than the program's (which may not be writable,
// and where another user could plant a link); it goes with the folder whatever happens. A file
// that cannot be written is not uploaded, and a failed upload says why. The upload is an
// operation on the worker: a second press meanwhile starts nothing.
void TSavePage::sButton6Click() {
  if (host_.UnitJobRunning()) return;
  const std::string serial = welcome_.SerialNumber().toLatin1().toStdString();
  if (serial.empty()) {
    host_.ShowPageError("The serial number of the unit is not known. Check the connections first.");
    return;
  }
  const std::tm when = local_time_();
  const std::string name = CalibrFileName(serial, when);
  auto dir = std::make_shared<const ox::PrivateDir>();
  const std::string path = dir->FilePath(name);
  if (path.empty()) {
    host_.ShowPageError(ShownPath(dir->ok() ? "\"" + name + "\" is not a file name." : dir->error()));
    return;
  }
  if (!WritePref(path, Latin1(name))) return;

  const ox::net::FtpAccount account = ReadFtpAccount(host_.PreferencesIni());
  auto result = std::make_shared<ox::Result<std::string>>(ox::Fail(""));
  host_.RunUnitJob(
      [account, serial, when, path, result](ox::ui::UnitJob& job) {
        job.leaves_document = true;
        *result = ox::ops::UploadPreferences(job.context, account, serial, when, path, ServerOptions());
      },
      [this, dir, name, result](ox::ui::UnitJob&) {
        if (!*result) {
          host_.ShowPageError("The file \"" + Latin1(name) + "\" was not sent to the ftp server. " +
                              ShownPath(result->reason()));
        }
      });
}
