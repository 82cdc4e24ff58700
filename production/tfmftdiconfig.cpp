/*
 * Runs the three production tests from one Start. Start shows the marquee, locks both buttons,
 * sets running_ and starts Timer1. The first tick stops the timer and hands tests 1 and 2 to the
 * host's unit worker as one job. The job's completion calls Finish, which runs Test #3 through
 * RunUpdate and makes the window idle again. While running_ is set, closing and Escape are
 * refused. Log lines from any thread end up in the memo through Log.
 */
#include "production/tfmftdiconfig.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "ui/named.h"
#include "ui/pagehost.h"
#include "ui/settings.h"
#include "production/core/baseconfig.h"
#include "production/core/programmer.h"
#include "production/core/prodlog.h"

TfmFTDIConfig::TfmFTDIConfig(PageHost& host, QWidget* parent) : QDialog(parent, Qt::Tool), host_(host) {
  setObjectName("fmFTDIConfig");
  setWindowTitle("Base configuration & test");
  setModal(true);
  resize(342, 244);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(6, 6, 6, 6);
  sMemo1 = Named(new QPlainTextEdit(this), "sMemo1");
  sMemo1->setReadOnly(true);
  sMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long lines wrap
  // The log is read like paper: black on white, whatever the window's look.
  QPalette memo = sMemo1->palette();
  memo.setColor(QPalette::Base, Qt::white);
  memo.setColor(QPalette::Text, Qt::black);
  sMemo1->setPalette(memo);
  root->addWidget(sMemo1, 1);

  auto* row = new QHBoxLayout;
  sProgressBar1 = Named(new QProgressBar(this), "sProgressBar1");
  sProgressBar1->setRange(0, 0);  // marquee: moving, no value
  sProgressBar1->setTextVisible(false);
  sProgressBar1->hide();
  btStart = Named(new QPushButton("Start", this), "btStart");
  btClose = Named(new QPushButton("Close", this), "btClose");
  row->addWidget(sProgressBar1, 1);
  row->addStretch(0);
  row->addWidget(btStart);
  row->addWidget(btClose);
  root->addLayout(row);

  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setSingleShot(false);
  // The tick only defers the tests from the click; its length is the context clock's conversion of
  // 200 ms.
  Timer1->setInterval(int(host_.context().clock->ToRealMs(200)));

  connect(btStart, &QPushButton::clicked, this, &TfmFTDIConfig::btStartClick);
  connect(btClose, &QPushButton::clicked, this, &TfmFTDIConfig::btCloseClick);
  connect(Timer1, &QTimer::timeout, this, &TfmFTDIConfig::Timer1Timer);

  // The tests run on the main window's unit worker: a line logged there reaches the memo queued,
  // in order; one logged on the window's thread goes at once.
  log_ = std::make_unique<ox::production::ProductionLog>([this](const std::string& line) {
    QMetaObject::invokeMethod(this, [this, line] { Log(line); }, Qt::AutoConnection);
  });
  // The programmer starts with an empty bootloader text until SetBootloaderText sets one.
  programmer_ = std::make_unique<ox::production::UsbProgrammer>(host_.context(), *log_, std::string());
}

TfmFTDIConfig::~TfmFTDIConfig() = default;

void TfmFTDIConfig::SetBootloaderText(std::string text) {
  // A new programmer replaces the old one, so its ProgHandle starts from null again.
  programmer_ = std::make_unique<ox::production::UsbProgrammer>(host_.context(), *log_, std::move(text));
}

void TfmFTDIConfig::Log(const std::string& line) {
  sMemo1->appendPlainText(QString::fromLocal8Bit(line.c_str()));
  // Scrolling to the maximum keeps the newest line in view.
  sMemo1->verticalScrollBar()->setValue(sMemo1->verticalScrollBar()->maximum());
}

void TfmFTDIConfig::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Each showing clears the previous run's log, unless a run is still going.
  if (!running_) sMemo1->clear();
}

void TfmFTDIConfig::btStartClick() {
  sProgressBar1->show();
  btStart->setEnabled(false);
  btClose->setEnabled(false);
  running_ = true;
  Timer1->start();
}

void TfmFTDIConfig::btCloseClick() { close(); }

void TfmFTDIConfig::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TfmFTDIConfig::reject() {
  if (!running_) QDialog::reject();
}

void TfmFTDIConfig::Timer1Timer() {
  // Timer1 repeats, so it is stopped first to run the sequence once per Start.
  Timer1->stop();
  running_ = true;
  sMemo1->clear();
  log_->Line("Test #1: FTDI.");

  // Preferences.ini is read at every run, so changes to the server settings take effect on the
  // next Start.
  const QString ini = host_.PreferencesIni();
  ox::production::RegisterServer server;
  server.web_base = WebBaseAddress(ini).toStdString();
  server.ftp = ReadFtpAccount(ini);
  // Tests 1 and 2 are one unit operation on the main window's worker; the update of test 3 is
  // the update window's own, started here once they have passed.
  auto passed = std::make_shared<bool>(false);
  const bool started = host_.RunUnitJob(
      [this, server, passed](ox::ui::UnitJob& job) {
        ox::production::BaseConfig config(job.context, job.link, *log_, server);
        config.report = [this](const ox::Result<>& r) {
          // Results are posted queued to the window's thread, because the job runs on the worker.
          QMetaObject::invokeMethod(this, [this, r] { host_.ReportResult(r); }, Qt::QueuedConnection);
        };
        *passed = config.TestFTDI() && programmer_->TestProgrammer();
      },
      [this, passed](ox::ui::UnitJob&) { Finish(*passed); });
  // If the host takes no job, Finish(false) still unlocks the window; otherwise running_ would
  // stay set and the window could never close.
  if (!started) Finish(false);
}

void TfmFTDIConfig::Finish(bool passed) {
  if (passed) {
    log_->Line("Test #3: Updating Firmware.");
    // An unset RunUpdate counts as a failed Test #3.
    const bool ok = RunUpdate && RunUpdate();
    log_->Line(ok ? "Test #3: Successful." : "Test #3: Faild.");
  }
  sProgressBar1->hide();
  btStart->setEnabled(true);
  btClose->setEnabled(true);
  // running_ is cleared last, after the buttons, so closing is allowed again only once the window
  // is idle.
  running_ = false;
}
