#include "app/tfmmain.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QComboBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/forms.h"
#include "app/qtlinkui.h"
#include "app/settings.h"
#include "app/tfmcalibr.h"
#include "app/tfmftdiconfig.h"
#include "app/tfmupdate.h"
#include "platform/clock.h"

const char* const TfmMain::kEnabledAllNames[] = {
    "btGetData", "btSetData", "btNext", "btClose", "btReEnumerate", "btUpdate", "btUpdatePC", "btOpen",
    "btOpenPC", "btSaveEEPROM", "btReboot", "btVIDERO", "btVUD", "btFTDI", "btSaveEEPROM2", "btReboot2",
    "btGetCalibrData", "btSetCalibrData",
    "cbPTSHOW", "cbHEATER", "cbSHOWBATT", "cbCH1DSBL", "cbCH2DSBL",
    "edCH1MAXU", "edCH1MINU", "edCH1MAXI", "edCH1MINI", "edCH2MAXU", "edCH2MINU", "edCH2MAXI", "edCH2MINI",
    "edCH1STEPU", "edCH1STEPI", "edCH2STEPU", "edCH2STEPI", "edHEATERSTEP",
    "btCal1I", "btCal1U", "btCal2I", "btCal2U", "btCalHeat",
    "btReadADC1", "btReadADC2", "sButton2", "sButton3", "sButton1", "sButton4",
    nullptr};

namespace {

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
  return Named(new QPushButton(caption, parent), name);
}

}  // namespace

TfmMain::TfmMain(QWidget* parent) : QWidget(parent) {
  setObjectName("fmMain");
  setWindowTitle("Configuration for TREVAMO Quendel v.1.4");
  own_ui_ = std::make_unique<QtLinkUi>();
  Link.SetUi(own_ui_.get());
  Link.SetSink(this);
  BuildFrame();
  BuildPage1();
  BuildPage2();
  BuildPage3();
  BuildPage4();
  FormCreate();
}

TfmMain::~TfmMain() { Link.CloseUnitLink(); }

void TfmMain::SetLinkUi(ox::protocol::LinkUi* ui) { Link.SetUi(ui ? ui : own_ui_.get()); }

void TfmMain::BuildFrame() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);
  root->setSpacing(4);
  sPageControl1 = Named(new QTabWidget(this), "sPageControl1");
  sTabSheet1 = Named(new QWidget, "sTabSheet1");
  sTabSheet2 = Named(new QWidget, "sTabSheet2");
  sTabSheet3 = Named(new QWidget, "sTabSheet3");
  sTabSheet4 = Named(new QWidget, "sTabSheet4");
  sPageControl1->addTab(sTabSheet1, "Step1>Welcome");
  sPageControl1->addTab(sTabSheet2, "Step2>Config Quendel");
  sPageControl1->addTab(sTabSheet3, "Step3>Calibration");
  sPageControl1->addTab(sTabSheet4, "Step4>Save");
  root->addWidget(sPageControl1, 1);

  auto* bottom = new QHBoxLayout;
  sProgressBar1 = Named(new QProgressBar(this), "sProgressBar1");
  sProgressBar1->setRange(0, 0);  // marquee: busy, no measure of progress
  sProgressBar1->setTextVisible(false);
  sProgressBar1->setFixedHeight(14);
  sProgressBar1->hide();
  btNext = Button("btNext", "Next", this);
  btClose = Button("btClose", "Close", this);
  bottom->addWidget(sProgressBar1, 1);
  bottom->addStretch(0);
  bottom->addWidget(btNext);
  bottom->addWidget(btClose);
  root->addLayout(bottom);

  tStartTimer = Named(new QTimer(this), "tStartTimer");
  tStartTimer->setInterval(int(ox::clock().ToRealMs(100)));
  TimerEEPROM = Named(new QTimer(this), "TimerEEPROM");
  TimerEEPROM->setInterval(int(ox::clock().ToRealMs(100)));

  connect(btNext, &QPushButton::clicked, this, &TfmMain::btNextClick);
  connect(btClose, &QPushButton::clicked, this, &TfmMain::btCloseClick);
  connect(tStartTimer, &QTimer::timeout, this, &TfmMain::tStartTimerTimer);
  tStartTimer->start();
}

void TfmMain::BuildPage1() {
  auto* grid = new QGridLayout(sTabSheet1);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);

  lbWelcome = Named(new QLabel(sTabSheet1), "lbWelcome");
  lbWelcome->setText(
      "Welcome to the configuration program of bias control unit by TREVAMO. \n"
      "This program allows to setting up  Control Unit. \n"
      "Please follow the instructions.");
  lbWelcome->setStyleSheet("color: white;");
  grid->addWidget(lbWelcome, 0, 0, 1, 3);

  lbCount = Named(new QLabel(sTabSheet1), "lbCount");
  lbCount->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbCount->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbCount->setMinimumWidth(290);
  grid->addWidget(lbCount, 1, 0, 6, 1);

  btReEnumerate = Button("btReEnumerate", "Check the\nconnections", sTabSheet1);
  btUpdate = Button("btUpdate", "   Update    Firmware", sTabSheet1);
  btUpdatePC = Button("btUpdatePC", "Update\nFirmware\nfrom PC", sTabSheet1);
  btOpen = Button("btOpen", "Restore preferences", sTabSheet1);
  btOpenPC = Button("btOpenPC", "Restore preferences from PC", sTabSheet1);
  btFTDI = Button("btFTDI", "Base configuration && test\nOnly for TREVAMO's specialists", sTabSheet1);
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

  connect(btReEnumerate, &QPushButton::clicked, this, &TfmMain::btReEnumerateClick);
  connect(btUpdate, &QPushButton::clicked, this, &TfmMain::btUpdateClick);
  connect(btUpdatePC, &QPushButton::clicked, this, &TfmMain::btUpdateClick);
  connect(btOpenPC, &QPushButton::clicked, this, &TfmMain::btOpenPCClick);
  connect(btFTDI, &QPushButton::clicked, this, &TfmMain::btFTDIClick);
}

void TfmMain::FormCreate() {
  Link.available_version.clear();
  for (QWidget* w : {static_cast<QWidget*>(btUpdate), static_cast<QWidget*>(btUpdatePC),
                     static_cast<QWidget*>(btNext), static_cast<QWidget*>(btOpen),
                     static_cast<QWidget*>(btOpenPC)})
    w->setEnabled(false);
  sPageControl1->setCurrentIndex(0);
  for (int i = 1; i < 4; ++i) sPageControl1->setTabVisible(i, false);
  resize(577, 297);
  // The window opens in the middle of the screen.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void TfmMain::EnabledAll(bool enabled) {
  for (const char* const* name = kEnabledAllNames; *name; ++name) {
    // Only the pages and the frame: the dialogs parented to this window have controls of the
    // same names (their own Close buttons).
    const QString n = QString::fromLatin1(*name);
    QWidget* w = sPageControl1->findChild<QWidget*>(n);
    if (!w) w = findChild<QWidget*>(n, Qt::FindDirectChildrenOnly);
    if (w) w->setEnabled(enabled);
  }
}

QString TfmMain::SerialNumber() const {
  return QString::fromStdString(ox::protocol::SerialFromReport(lbCount->text().toStdString()));
}

void TfmMain::tStartTimerTimer() {
  tStartTimer->stop();
  ReEnumerate();
  btFTDI->show();
  if (FirstStart) {
    FirstStart = false;
    ReadSettings();
  }
}

void TfmMain::ReadSettings() {
  if (!fmCalibr) return;
  QSettings ini(PreferencesIniPath(), QSettings::IniFormat);
  ini.beginGroup("System");
  fmCalibr->cbInterface->setCurrentIndex(qBound(0, ini.value("Interface", 0).toInt(),
                                                fmCalibr->cbInterface->count() - 1));
  fmCalibr->edCOM->setText(ini.value("Address", QString()).toString());
  fmCalibr->edPoints->setValue(ini.value("Points", "0").toString().toInt());
  ini.endGroup();
}

void TfmMain::WriteSettings() {
  if (!fmCalibr) return;
  QSettings ini(PreferencesIniPath(), QSettings::IniFormat);
  ini.beginGroup("System");
  ini.setValue("Interface", fmCalibr->cbInterface->currentIndex());
  ini.setValue("Address", fmCalibr->edCOM->text());
  ini.setValue("Points", fmCalibr->edPoints->text());
  ini.endGroup();
  ini.sync();
}

void TfmMain::btNextClick() {
  const int page = sPageControl1->currentIndex();
  const int next = page < 3 ? page + 1 : page;
  sPageControl1->setTabVisible(next, true);
  sPageControl1->setCurrentIndex(next);
  if (auto* inner = findChild<QTabWidget*>("sPageControl2")) inner->setCurrentIndex(0);
  if (next == page) return;
  if (next == 1) btGetDataClick();
  if (next == 2) btGetCalibrDataClick();
}

void TfmMain::btCloseClick() {
  Link.CloseUnitLink();
  close();
}

void TfmMain::closeEvent(QCloseEvent* event) {
  Link.CloseUnitLink();
  WriteSettings();
  event->accept();
  emit Closed();
}

void TfmMain::btReEnumerateClick() { ReEnumerate(); }

void TfmMain::btUpdateClick() {
  if (!fmUpdate) return;
  const auto* source = qobject_cast<QPushButton*>(sender());
  fmUpdate->setProperty("Tag", source ? source->property("Tag") : QVariant(0));
  fmUpdate->exec();
}

void TfmMain::btFTDIClick() {
  if (fmFTDIConfig) fmFTDIConfig->exec();
}
