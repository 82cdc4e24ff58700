// Page 4 of the wizard and the preference files: "Save Data" writes what the pages show as a
// ".pref" file; restoring a ".pref" or ".bbc" file fills the pages and sends them to the unit.
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/core/preffile.h"
#include "app/tfmmain.h"

using namespace ox::app;

namespace {
QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string FilePath(const QString& name) { return QFile::encodeName(name).toStdString(); }
QString ShownPath(const std::string& message) { return QString::fromLocal8Bit(message.c_str()); }
}  // namespace

void TfmMain::BuildPage4() {
  auto* layout = new QVBoxLayout(sTabSheet4);
  layout->setContentsMargins(8, 8, 8, 8);
  sButton5 = new QPushButton("Save Data", sTabSheet4);
  sButton5->setObjectName("sButton5");
  sButton6 = new QPushButton("Send file of calibration \nto the ftp server", sTabSheet4);
  sButton6->setObjectName("sButton6");
  for (QPushButton* b : {sButton5, sButton6}) {
    b->setMinimumSize(200, 48);
    layout->addWidget(b, 0, Qt::AlignLeft);
  }
  layout->addStretch(1);
  connect(sButton5, &QPushButton::clicked, this, &TfmMain::sButton5Click);
}

void TfmMain::sButton5Click() {
  QFileDialog dialog(this, "Save Data", QString(), "Data Files (*.pref)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("pref");
  dialog.selectFile(SerialNumber());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SavePrefFile(dialog.selectedFiles().first());
}

bool TfmMain::SavePrefFile(const QString& fileName) {
  PrefText text;
  text.options = {cbPTSHOW->isChecked(), cbHEATER->isChecked(), cbSHOWBATT->isChecked(),
                  cbCH1DSBL->isChecked(), cbCH2DSBL->isChecked()};
  for (int i = 0; i < kLimitCount; ++i) text.limits[i] = LimitEdits[i]->text().toStdString();
  for (int i = 0; i < kConstCount; ++i) text.constants[i] = ConstEdits[i]->text().toStdString();
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    text.table[r].adc = StringGrid1->item(r, 0)->text().toStdString();
    text.table[r].temp = StringGrid1->item(r, 1)->text().toStdString();
  }
  // Everything is converted before the file is touched: a field that is not a number leaves
  // any previous file of that name as it was.
  PrefData data;
  std::string bad;
  if (!PrefFromText(text, DecimalSeparator(), &data, &bad)) {
    ShowPageError(Text(bad) + ". The file \"" + fileName + "\" was not written.");
    return false;
  }
  std::string error;
  if (!WriteFileReplacing(FilePath(fileName), EncodePref(data), &error)) {
    ShowPageError(ShownPath(error));
    return false;
  }
  return true;
}

void TfmMain::btOpenPCClick() {
  const QString name =
      QFileDialog::getOpenFileName(this, "Restore preferences", QString(), "Data Files (*.bbc *.pref)");
  if (name.isEmpty()) return;
  OpenFile(name);
}

void TfmMain::OpenFile(const QString& fileName) {
  // The whole file is read and checked before any control changes or anything is sent.
  const PrefKind kind = KindOfFileName(fileName.toStdString());
  PrefData data;
  std::string error;
  if (!ReadPrefFile(FilePath(fileName), kind, &data, &error)) {
    ShowPageError(ShownPath(error));
    return;
  }
  PrefText text;
  PrefToText(data, DecimalSeparator(), &text);
  if (kind == PrefKind::Pref) {
    QCheckBox* const boxes[] = {cbPTSHOW, cbHEATER, cbSHOWBATT, cbCH1DSBL, cbCH2DSBL};
    for (int i = 0; i < kOptionCount; ++i) boxes[i]->setChecked(text.options[i]);
    for (int i = 0; i < kLimitCount; ++i) ShowNumber(LimitEdits[i], Text(text.limits[i]));
  }
  for (int i = 0; i < kConstCount; ++i) ShowNumber(ConstEdits[i], Text(text.constants[i]));
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    StringGrid1->item(r, 0)->setText(Text(text.table[r].adc));
    StringGrid1->item(r, 1)->setText(Text(text.table[r].temp));
  }

  // The busy indicator spans the window while the table goes to the unit.
  const int width = sProgressBar1->minimumWidth();
  sProgressBar1->setMinimumWidth(558);
  if (kind == PrefKind::Pref) btSetDataClick();
  btSetCalibrDataClick();
  sProgressBar1->setMinimumWidth(width);
}
