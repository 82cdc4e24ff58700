/*
 * Holds the pieces that the plot and its curve manager share: the clipboard format name and the
 * copying of encoded curve records under it, the default message and file-dialog hooks (static
 * std::function members that tests can reassign), and the progress gauge. The gauge does no work
 * itself: Start resets it and shows it centred, and SetProgress only moves the value.
 */
#include "plot/plotdialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>

#include "plot/clipdata.h"
#include "plot/colorconv.h"

namespace ox::plot {

QString CurveClipFormat() {
  // The form under which Qt registers the named clipboard format on Windows, so the records are
  // exchanged under the same name there; on X11 and Wayland it is an ordinary MIME type.
  return QStringLiteral("application/x-qt-windows-mime;value=\"Zava2V Data\"");
}

void CopyCurveRecords(const std::vector<const TCurve*>& curves) {
  const std::string blk = EncodeCurveRecords(curves);
  // The clipboard takes ownership of the QMimeData passed to setMimeData, so it is not deleted
  // here.
  auto* md = new QMimeData;
  // The explicit size copies the whole encoded block, including any zero bytes.
  md->setData(CurveClipFormat(), QByteArray(blk.data(), static_cast<qsizetype>(blk.size())));
  QGuiApplication::clipboard()->setMimeData(md);
}

std::function<void(QWidget*, const QString&, const QString&)> TPlotDialogs::Message =
    [](QWidget* parent, const QString& title, const QString& text) {
      QMessageBox::information(parent, title, text);
    };

std::function<QString(QWidget*, bool)> TPlotDialogs::FileName = [](QWidget* parent, bool save) {
  const QString filter = QStringLiteral("TXT File (*.txt)");
  QFileDialog d(parent, QString(), QString(), filter);
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  d.setDefaultSuffix(QStringLiteral("txt"));
  d.selectFile(QStringLiteral("out.txt"));
  // Gives the first selected path, or an empty string when the dialog is cancelled or returns no
  // file; "out.txt" is proposed as the name.
  return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
};

void CentreOnScreen(QWidget* w) {
  // Puts the widget's centre on the centre of the primary screen's free area; when there is no
  // primary screen, the widget stays where it is.
  if (QScreen* s = QGuiApplication::primaryScreen()) w->move(s->availableGeometry().center() - w->rect().center());
}

TProgressForm::TProgressForm(uint8_t opacity, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("ProgressForm"));
  setFixedSize(250, 17);
  // Maps 0..255 onto Qt's 0..1 opacity; e.g. 200 gives about 0.78.
  setWindowOpacity(opacity / 255.0);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setGeometry(0, 0, 250, 17);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(true);
  ProgressBar->setAlignment(Qt::AlignCenter);
  QPalette pal = ProgressBar->palette();
  pal.setColor(QPalette::Highlight, ToQColor(color::kBlue));
  ProgressBar->setPalette(pal);
}

void TProgressForm::Start() {
  ProgressBar->setValue(0);
  CentreOnScreen(this);
  show();
}

// Figures outside 0..100 are shown as 0 or 100.
void TProgressForm::SetProgress(int percent) { ProgressBar->setValue(std::clamp(percent, 0, 100)); }

}  // namespace ox::plot
