/*
 * Runs a firmware update on the host's unit worker and shows its progress in this window. Showing
 * the window queues FormActivate, which builds the request from Preferences.ini and the
 * executable's file name. It then hands RunUpdate, with a TfmUpdateView, to the host as a unit
 * job, and its second callback calls RunEnded. The view posts text, gauge and result back to the
 * window; only ChooseFile waits for an answer. While running_ is set, closing and Escape are
 * refused; after a successful AutoStop run, Timer1 closes the window.
 */
#include "firmware/tfmupdate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "ui/named.h"
#include "ui/pagehost.h"
#include "ui/settings.h"
#include "firmware/core/updater.h"

namespace {

// Each byte becomes one character, so unit text with bytes above 0x7F is shown as is instead of
// being dropped as invalid UTF-8.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

constexpr int kWidth = 295, kHeight = 119;
constexpr int kTextHeight = 64;  // four lines: what a successful run shows

}  // namespace

// The run goes on the unit worker; its texts, gauge and boxes are posted to the window's thread,
// where the window repaints as they change. Choosing the file is the one question the run asks
// and waits for: the window's thread answers it between its events.
class TfmUpdateView final : public ox::firmware::UpdateView {
 public:
  // Holds references only; the view is built inside the job lambda and lives no longer than that
  // call.
  TfmUpdateView(TfmUpdate& w, ox::ui::UnitJob& job) : w_(w), job_(job) {}
  void SetText(const std::string& text) override {
    // The text is converted before posting, so the lambda owns its copy after the worker's string
    // is gone.
    job_.Post([w = &w_, text = Latin1(text)] {
      w->lbText->setText(text);
      w->FitText();
    });
  }
  void Append(const std::string& text) override {
    job_.Post([w = &w_, text = Latin1(text)] {
      w->lbText->setText(w->lbText->text() + text);
      w->FitText();
    });
  }
  void SetProgress(int percent) override {
    // Out-of-range values are pinned: 120 shows 100%, -5 shows 0%.
    job_.Post([w = &w_, percent] { w->sGauge1->setValue(std::clamp(percent, 0, 100)); });
  }
  // Called on the worker; a blocking queued call made from the window's own thread would deadlock.
  // An empty answer, from a cancel or an unset ChooseFile, returns false.
  bool ChooseFile(std::string* path) override {
    QString chosen;
    QMetaObject::invokeMethod(
        &w_, [this, &chosen] { chosen = w_.ChooseFile ? w_.ChooseFile() : QString(); },
        Qt::BlockingQueuedConnection);
    if (chosen.isEmpty()) return false;
    *path = chosen.toStdString();
    return true;
  }
  void Report(const ox::Result<>& result) override {
    job_.Post([w = &w_, result] { w->host_.ReportResult(result); });
  }

 private:
  TfmUpdate& w_;
  ox::ui::UnitJob& job_;
};

TfmUpdate::TfmUpdate(PageHost& host, QWidget* parent) : QDialog(parent, Qt::Tool), host_(host) {
  setObjectName("fmUpdate");
  setWindowTitle("Update");
  setModal(true);
  setFixedSize(kWidth, kHeight);

  lbText = Named(new QLabel(this), "lbText");
  lbText->setGeometry(8, 6, kWidth - 16, kTextHeight);
  lbText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbText->setWordWrap(true);
  lbText->setStyleSheet("color: white;");

  sGauge1 = Named(new QProgressBar(this), "sGauge1");
  sGauge1->setGeometry(8, 80, 196, 25);
  sGauge1->setRange(0, 100);
  sGauge1->setFormat("%p%");
  sGauge1->setValue(0);

  btClose = Named(new QPushButton("Close", this), "btClose");
  btClose->setGeometry(212, 80, 75, 25);
  connect(btClose, &QPushButton::clicked, this, &TfmUpdate::btCloseClick);

  OpenDialog1 = Named(new QFileDialog(this), "OpenDialog1");
  OpenDialog1->setNameFilter("HEX (*.hex)");
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  ChooseFile = [this]() -> QString {
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return {};
    return OpenDialog1->selectedFiles().first();
  };

  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setSingleShot(false);
  Timer1->setInterval(int(host_.context().clock->ToRealMs(100)));
  connect(Timer1, &QTimer::timeout, this, &TfmUpdate::Timer1Timer);
}

void TfmUpdate::Execute(int tag) {
  sGauge1->setValue(0);
  Tag = tag;
  AutoStop = false;
  exec();
}

bool TfmUpdate::ExecuteUnattended() {
  sGauge1->setValue(0);
  Tag = 0;
  AutoStop = true;
  exec();
  return !ErrorFlag;
}

// Never shrinks below the base size. A label needing 96 px grows everything by 32: the window
// becomes 295 x 151, and the gauge and button move to y 112.
void TfmUpdate::FitText() {
  const int need = std::max(kTextHeight, lbText->heightForWidth(lbText->width()));
  const int grow = need - kTextHeight;
  setFixedSize(kWidth, kHeight + grow);
  lbText->resize(lbText->width(), need);
  sGauge1->move(sGauge1->x(), 80 + grow);
  btClose->move(btClose->x(), 80 + grow);
}

void TfmUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The run starts once the window is on screen, so every step's text is seen.
  QTimer::singleShot(0, this, &TfmUpdate::FormActivate);
}

void TfmUpdate::FormActivate() {
  // The zero-delay timer can fire after a repeated show or after the window is hidden; both cases
  // must not start a second run.
  if (running_ || !isVisible()) return;
  running_ = true;
  emit RunStarting();
  ErrorFlag = false;
  btClose->setEnabled(false);
  ox::firmware::UpdateRequest request;
  request.tag = Tag;
  request.web_base = WebBaseAddress(host_.PreferencesIni()).toStdString();
  request.user_agent = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  // Shared because the job lambda writes it and the end callback reads it.
  auto ok = std::make_shared<bool>(false);
  // Returns false when the unit is already in use, and then neither callback runs.
  const bool started = host_.RunUnitJob(
      [this, request, ok](ox::ui::UnitJob& job) {
        TfmUpdateView view(*this, job);
        *ok = ox::firmware::RunUpdate(job.context, job.link, request, view);
      },
      [this, ok](ox::ui::UnitJob&) { RunEnded(*ok); });
  // Another operation holds the unit (a discovery still running): this run has not begun.
  if (!started) RunEnded(false);
}

void TfmUpdate::RunEnded(bool ok) {
  ErrorFlag = !ok;
  btClose->setEnabled(true);
  running_ = false;
  emit RunFinished(ok);
  // A failed run leaves the window open so its reason can be read.
  if (ok && AutoStop) Timer1->start();
}

void TfmUpdate::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TfmUpdate::reject() {
  // Escape goes through reject, not closeEvent, so it needs its own guard.
  if (!running_) QDialog::reject();
}

void TfmUpdate::Timer1Timer() {
  Timer1->stop();
  close();
}

// Only this path asks for discovery; the timer's close and the title bar's close do not.
void TfmUpdate::btCloseClick() {
  close();
  emit ReEnumerateRequested();
}
