#include "app/page4_save.h"

#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/preffile.h"
#include "app/numberedit.h"
#include "app/page1_welcome.h"
#include "app/page2_settings.h"
#include "app/page3_constants.h"
#include "app/pagehost.h"

using namespace ox::app;

namespace {
QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string FilePath(const QString& name) { return QFile::encodeName(name).toStdString(); }
QString ShownPath(const std::string& message) { return QString::fromLocal8Bit(message.c_str()); }
}  // namespace

TSavePage::TSavePage(PageHost& host, TWelcomePage& welcome, TSettingsPage& settings,
                     TConstantsPage& constants)
    : host_(host), welcome_(welcome), settings_(settings), constants_(constants) {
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
}

void TSavePage::sButton5Click() {
  QFileDialog dialog(this, "Save Data", QString(), "Data Files (*.pref)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("pref");
  dialog.selectFile(welcome_.SerialNumber());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SavePrefFile(dialog.selectedFiles().first());
}

bool TSavePage::SavePrefFile(const QString& fileName) {
  PrefText text;
  settings_.ReadText(text);
  constants_.ReadText(text);
  // Everything is converted before the file is touched: a field that is not a number leaves
  // any previous file of that name as it was.
  PrefData data;
  std::string bad;
  if (!PrefFromText(text, DecimalSeparator(), &data, &bad)) {
    host_.ShowPageError(Text(bad) + ". The file \"" + fileName + "\" was not written.");
    return false;
  }
  std::string error;
  if (!WriteFileReplacing(FilePath(fileName), EncodePref(data), &error)) {
    host_.ShowPageError(ShownPath(error));
    return false;
  }
  return true;
}

void TSavePage::OpenFile(const QString& fileName) {
  // The whole file is read and checked before any control changes or anything is sent.
  const PrefKind kind = KindOfFileName(fileName.toStdString());
  PrefData data;
  std::string error;
  if (!ReadPrefFile(FilePath(fileName), kind, &data, &error)) {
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
