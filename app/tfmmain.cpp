#include "app/tfmmain.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/prefdoc.h"
#include "app/sendchecks.h"
#include "app/page1_welcome.h"
#include "app/page2_settings.h"
#include "app/page3_constants.h"
#include "app/page4_save.h"
#include "ui/qtboxui.h"
#include "ui/unitworker.h"
#include "ui/settings.h"
#include "ui/named.h"
#include "ui/numberedit.h"
#include "protocol/commands.h"

namespace {

// The busy indicator's width while a preference file goes to the unit.
constexpr int kWideBusyWidth = 558;
// How long a closing window gives a running operation to end; every wait of one looks at the
// stop flag at least every 10 ms, so this is a generous bound.
constexpr int kStopRealMs = 3000;

ox::Context WithStop(ox::Context ctx, const std::atomic<bool>* stop) {
  ctx.stop = stop;
  return ctx;
}

}  // namespace

TfmMain::TfmMain(const ox::Context& ctx, const QString& config_dir, QWidget* parent)
    : QWidget(parent),
      ctx_(WithStop(ctx, &stop_)),
      Link(ctx_),
      Session(ctx_, Link, ox::protocol::kProgramProfile),
      config_dir_(config_dir) {
  setObjectName("fmMain");
  setWindowTitle("Configuration for TREVAMO Quendel v.1.4");
  own_ui_ = std::make_unique<QtBoxUi>();
  worker_ = new UnitWorker(stop_, this);
  BuildFrame();
  BuildPages();
  FormCreate();
}

TfmMain::~TfmMain() {
  delete worker_;  // stops and joins: no operation uses the link after this
  worker_ = nullptr;
  Link.CloseUnitLink();
}

void TfmMain::SetBoxUi(BoxUi* ui) { box_ui_ = ui; }

bool TfmMain::ReportResult(const ox::Result<>& result) {
  BoxUi* ui = box_ui_ ? box_ui_ : own_ui_.get();
  for (const std::string& note : result.notes()) ui->ShowErrorBox("Error", note);
  if (!result) ui->ShowErrorBox("Error", result.reason());
  return result.ok();
}

void TfmMain::BuildFrame() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);
  root->setSpacing(4);
  sPageControl1 = Named(new QTabWidget(this), "sPageControl1");
  // All four step tabs stay in sight: a scrolling tab bar would hide "Step1>Welcome" on the
  // later pages; should the tabs ever not fit, their captions shorten instead.
  sPageControl1->setUsesScrollButtons(false);
  sPageControl1->setElideMode(Qt::ElideRight);
  root->addWidget(sPageControl1, 1);

  auto* bottom = new QHBoxLayout;
  sProgressBar1 = Named(new QProgressBar(this), "sProgressBar1");
  sProgressBar1->setRange(0, 0);  // marquee: busy, no measure of progress
  sProgressBar1->setTextVisible(false);
  sProgressBar1->setFixedHeight(14);
  sProgressBar1->hide();
  btNext = Named(new QPushButton("Next", this), "btNext");
  btClose = Named(new QPushButton("Close", this), "btClose");
  bottom->addWidget(sProgressBar1, 1);
  bottom->addStretch(0);
  bottom->addWidget(btNext);
  bottom->addWidget(btClose);
  root->addLayout(bottom);

  tStartTimer = Named(new QTimer(this), "tStartTimer");
  tStartTimer->setInterval(int(ctx_.clock->ToRealMs(100)));

  connect(btNext, &QPushButton::clicked, this, &TfmMain::btNextClick);
  connect(btClose, &QPushButton::clicked, this, &TfmMain::btCloseClick);
  connect(tStartTimer, &QTimer::timeout, this, &TfmMain::tStartTimerTimer);
  tStartTimer->start();
}

// The pages join the window after Next and Close, which keeps the keyboard's focus order: the
// tab bar, Next, Close, then the pages' controls.
void TfmMain::BuildPages() {
  Welcome = new TWelcomePage(*this);
  Settings = new TSettingsPage(*this);
  Constants = new TConstantsPage(*this);
  Save = new TSavePage(*this, *Welcome);
  sTabSheet1 = Welcome;
  sTabSheet2 = Settings;
  sTabSheet3 = Constants;
  sTabSheet4 = Save;
  sPageControl1->addTab(sTabSheet1, "Step1>Welcome");
  sPageControl1->addTab(sTabSheet2, "Step2>Config Quendel");
  sPageControl1->addTab(sTabSheet3, "Step3>Calibration");
  sPageControl1->addTab(sTabSheet4, "Step4>Save");

  connect(Welcome, &TWelcomePage::UnitReady, btNext, &QWidget::setEnabled);
  // Page 3 repeats page 2's SaveEEPROM and Reboot.
  connect(Constants->btSaveEEPROM2, &QPushButton::clicked, Settings, &TSettingsPage::btSaveEEPROMClick);
  connect(Constants->btReboot2, &QPushButton::clicked, Settings, &TSettingsPage::btRebootClick);
}

void TfmMain::FormCreate() {
  btNext->setEnabled(false);  // the welcome page has locked its own buttons
  sPageControl1->setCurrentIndex(0);
  for (int i = 1; i < 4; ++i) sPageControl1->setTabVisible(i, false);
  resize(577, 297);
  // The window opens in the middle of the screen.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void TfmMain::EnabledAll(bool enabled) {
  QList<QWidget*> controls = {btNext, btClose};
  controls << Welcome->CommandControls() << Settings->CommandControls() << Constants->CommandControls();
  for (QWidget* w : controls) w->setEnabled(enabled);
}

void TfmMain::SetBusy(bool busy) {
  sProgressBar1->setVisible(busy);
  EnabledAll(!busy);
}

void TfmMain::SetBusyWide(bool wide) {
  // The wide bar takes the bottom row at its place (left 8, 558 wide) inside the window: the
  // buttons beside it, disabled while busy anyway, step aside so the window never grows.
  if (wide) {
    narrow_busy_width_ = sProgressBar1->minimumWidth();
    sProgressBar1->setFixedWidth(kWideBusyWidth);
  } else {
    sProgressBar1->setMinimumWidth(narrow_busy_width_);
    sProgressBar1->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  btNext->setVisible(!wide);
  btClose->setVisible(!wide);
  if (QLayout* root = layout()) {
    if (QLayout* bottom = root->itemAt(root->count() - 1)->layout()) bottom->setContentsMargins(wide ? 4 : 0, 0, 0, 0);
  }
}

void TfmMain::ShowPageError(const QString& text) {
  if (PageUi) {
    PageUi->ShowErrorBox("Preferences", text.toStdString());
    return;
  }
  QMessageBox::critical(this, "Preferences", text);
}

QString TfmMain::PreferencesIni() const { return PreferencesIniPath(config_dir_); }

QString TfmMain::SerialNumber() const { return Welcome->SerialNumber(); }

bool TfmMain::WriteConstantsAsync(std::function<void(bool taken)> done) {
  auto taken = std::make_shared<bool>(false);
  return RunUnitJob(
      [options = WriteOptionsOf(*this), taken](ox::ui::UnitJob& job) {
        if (!job.Report(job.link.EnsureOpen())) return;
        *taken = ReportWrite(job, ox::ops::WriteConstantsVerified(job.session, job.doc, options));
      },
      [done, taken](ox::ui::UnitJob&) {
        if (done) done(*taken);
      });
}

bool TfmMain::UnitJobRunning() const { return worker_ && worker_->Running(); }

bool TfmMain::RunUnitJob(JobBody body, JobDone done) {
  if (!worker_ || worker_->Running() || closing_) return false;
  auto job = std::make_shared<ox::ui::UnitJob>(ctx_, Link, Session, Document);
  // Every control that would start another operation is off until this one has ended; Close
  // stays on, since closing ends the operation.
  QList<QWidget*> controls = {btNext};
  controls << Welcome->CommandControls() << Settings->CommandControls() << Constants->CommandControls()
           << Save->CommandControls();
  job_controls_.clear();
  for (QWidget* w : controls) {
    job_controls_.emplace_back(w, w->isEnabled());
    w->setEnabled(false);
  }
  btClose->setEnabled(true);
  sProgressBar1->setVisible(true);
  // The session decodes what the unit sends into the job's copy; the window's own document is
  // the window's alone meanwhile.
  return worker_->Start(
      job, [body = std::move(body)](ox::ui::UnitJob& j) { body(j); },
      [this, done = std::move(done)](ox::ui::UnitJob& j) {
        if (!j.leaves_document) Document = j.doc;
        for (auto& [w, enabled] : job_controls_) w->setEnabled(enabled);
        job_controls_.clear();
        sProgressBar1->setVisible(false);
        if (closing_) return;  // the window has gone: nothing more to show
        if (!j.leaves_document) {
          DocumentChanged();
          Settings->ShowOptions();
          Constants->ShowOptions();
        }
        for (const ox::Result<>& r : j.reports) ReportResult(r);
        for (const std::string& e : j.page_errors) ShowPageError(QString::fromStdString(e));
        if (done) done(j);
      });
}

void TfmMain::DocumentChanged() {
  Settings->ShowDocument();
  Constants->ShowDocument();
}

void TfmMain::tStartTimerTimer() {
  tStartTimer->stop();
  Welcome->ReEnumerate();
  Welcome->btFTDI->show();
  if (FirstStart) {
    FirstStart = false;
    ReadSettings();
  }
}

void TfmMain::ReadSettings() {
  if (!calibr_) return;
  QString error;
  calibr_->ApplySettings(ReadCalibrSettings(PreferencesIni(), &error));
  if (!error.isEmpty()) ShowPageError(error);
}

void TfmMain::WriteSettings() {
  if (!calibr_) return;
  // Part of the file may be refused (a read-only file, a value the reader would not take back):
  // the user hears of it rather than finding old settings at the next start.
  QString error;
  if (!WriteCalibrSettings(PreferencesIni(), calibr_->Settings(), &error)) ShowPageError(error);
}

void TfmMain::btNextClick() {
  const int page = sPageControl1->currentIndex();
  const int next = page < 3 ? page + 1 : page;
  sPageControl1->setTabVisible(next, true);
  sPageControl1->setCurrentIndex(next);
  Constants->ShowFirstInnerPage();
  if (next == page) return;
  if (next == 1) Settings->btGetDataClick();
  if (next == 2) Constants->btGetCalibrDataClick();
}

void TfmMain::btCloseClick() { close(); }

void TfmMain::EndUnitWork() {
  // Only once no body runs may this thread touch the link; a body that does not end within the
  // bound keeps it, and the destructor's join waits for it.
  if (UnitJobRunning() && !worker_->Stop(kStopRealMs)) return;
  Link.CloseUnitLink();
}

void TfmMain::showEvent(QShowEvent* event) {
  closing_ = false;
  QWidget::showEvent(event);
}

void TfmMain::closeEvent(QCloseEvent* event) {
  closing_ = true;
  EndUnitWork();
  WriteSettings();
  event->accept();
  emit Closed();
}
