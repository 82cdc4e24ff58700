// Page 2 of the wizard: the unit's options, limits and step sizes, the two factory presets, and
// the save and reboot commands that page 3 repeats.
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/fields.h"
#include "app/core/numtext.h"
#include "app/tfmmain.h"
#include "platform/clock.h"
#include "protocol/commands.h"

namespace cmd = ox::protocol::cmd;
using namespace ox::app;

namespace {

template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// Inner pages of page 3 in tab order.
enum InnerPage { kChannel1 = 0, kChannel2, kHeater, kPressure, kTemperature };

}  // namespace

void TfmMain::BuildPage2() {
  auto* grid = new QGridLayout(sTabSheet2);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(3);

  // Four columns of limits (channel 1 U, channel 1 I, channel 2 U, channel 2 I), each maximum,
  // minimum, step from top to bottom; the heater step under the first column.
  for (int i = 0; i < kLimitCount; ++i) {
    const int column = i < 12 ? i / 3 : 0;
    const int row = i < 12 ? i % 3 : 3;
    auto* caption = new QLabel(kLimitCaptions[i], sTabSheet2);
    auto* edit = Named(new QLineEdit(sTabSheet2), kLimitEdits[i]);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setMinimumWidth(80);
    LimitEdits[i] = edit;
    grid->addWidget(caption, 2 * row, column);
    grid->addWidget(edit, 2 * row + 1, column);
  }

  QCheckBox** boxes[kOptionCount] = {&cbPTSHOW, &cbHEATER, &cbSHOWBATT, &cbCH1DSBL, &cbCH2DSBL};
  auto* options = new QVBoxLayout;
  options->setSpacing(2);
  for (int i = 0; i < kOptionCount; ++i) {
    *boxes[i] = Named(new QCheckBox(kOptionCaptions[i], sTabSheet2), kOptionNames[i]);
    options->addWidget(*boxes[i]);
  }
  options->addStretch(1);
  grid->addLayout(options, 0, 4, 6, 1);

  auto button = [this](const char* name, const char* caption) {
    return Named(new QPushButton(caption, sTabSheet2), name);
  };
  btGetData = button("btGetData", "GetData");
  btSetData = button("btSetData", "SetData");
  btSaveEEPROM = button("btSaveEEPROM", "SaveEEPROM");
  btReboot = button("btReboot", "Reboot");
  btVIDERO = button("btVIDERO", "Default preferences for VIDERO");
  btVUD = button("btVUD", "Default preferences for VUD");
  grid->addWidget(btVIDERO, 6, 1, 1, 2);
  grid->addWidget(btVUD, 7, 1, 1, 2);
  auto* commands = new QGridLayout;
  commands->addWidget(btGetData, 0, 0);
  commands->addWidget(btSetData, 0, 1);
  commands->addWidget(btSaveEEPROM, 1, 0);
  commands->addWidget(btReboot, 1, 1);
  grid->addLayout(commands, 6, 3, 2, 2);
  grid->setRowStretch(8, 1);

  connect(btGetData, &QPushButton::clicked, this, &TfmMain::btGetDataClick);
  connect(btSetData, &QPushButton::clicked, this, &TfmMain::btSetDataClick);
  connect(btSaveEEPROM, &QPushButton::clicked, this, &TfmMain::btSaveEEPROMClick);
  connect(btReboot, &QPushButton::clicked, this, &TfmMain::btRebootClick);
  connect(btVIDERO, &QPushButton::clicked, this, &TfmMain::btVIDEROClick);
  connect(btVUD, &QPushButton::clicked, this, &TfmMain::btVUDClick);
  connect(TimerEEPROM, &QTimer::timeout, this, &TfmMain::TimerEEPROMTimer);
}

// ---- shared by the pages ----

char TfmMain::DecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

bool TfmMain::OpenLinkIfNeeded() {
  if (!Link.IsOpen()) Link.GetFTDevice();
  return Link.IsOpen();
}

void TfmMain::ShowNumber(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setCursorPosition(0);
}

void TfmMain::ShowBusy(bool busy) { sProgressBar1->setVisible(busy); }

void TfmMain::WaitPumping(double ms) {
  const double start = ox::clock().NowMs();
  while (ox::clock().NowMs() - start < ms) {
    ox::PumpEvents();
    ox::clock().SleepMs(10);
  }
}

void TfmMain::ShowPageError(const QString& text) {
  if (PageUi) {
    PageUi->ShowErrorBox("Preferences", text.toStdString());
    return;
  }
  QMessageBox::critical(this, "Preferences", text);
}

// ---- read, write, save, reboot ----

void TfmMain::btGetDataClick() {
  if (!OpenLinkIfNeeded()) return;
  if (!Link.SendCommand(cmd::kGetOptions)) return;
  Link.ReplyWait(false);
  if (!Link.SendCommand(cmd::kGetLimits)) return;
  Link.ReplyWait(false);
}

void TfmMain::OnOptions(std::uint8_t options) {
  const Options o = OptionsFromByte(options);
  cbPTSHOW->setChecked(o[0]);
  sPageControl2->setTabVisible(kPressure, o[0]);
  sPageControl2->setTabVisible(kTemperature, o[0]);
  cbHEATER->setChecked(o[1]);
  sPageControl2->setTabVisible(kHeater, o[1]);
  cbSHOWBATT->setChecked(o[2]);
  cbCH1DSBL->setChecked(o[3]);
  sPageControl2->setTabVisible(kChannel1, !o[3]);
  cbCH2DSBL->setChecked(o[4]);
  sPageControl2->setTabVisible(kChannel2, !o[4]);
}

void TfmMain::OnLimits(const ox::protocol::TLimitsData& limits) {
  const char sep = DecimalSeparator();
  for (int i = 0; i < kLimitCount; ++i)
    ShowNumber(LimitEdits[i], QString::fromStdString(FormatSingle(LimitField(limits, i), sep)));
}

void TfmMain::btSetDataClick() {
  if (!OpenLinkIfNeeded()) return;
  // Every edit must hold a number before anything is sent.
  const char sep = DecimalSeparator();
  ox::protocol::TLimitsData limits = Link.limits;
  for (int i : kLimitRecordOrder) {
    const std::string text = LimitEdits[i]->text().toStdString();
    auto v = ParseSingle(text, sep);
    if (!v) {
      ShowPageError(QString("'%1' is not a valid floating point value (%2).")
                        .arg(LimitEdits[i]->text(), kLimitCaptions[i]));
      return;
    }
    LimitField(limits, i) = *v;
  }
  Link.limits = limits;
  std::uint8_t record[ox::protocol::TLimitsData::kSize];
  ox::protocol::EncodeLimits(limits, record);
  if (!Link.SendCommand(cmd::kPutLimits, record, sizeof record)) return;
  ox::clock().SleepMs(100);
  const std::uint8_t options = OptionByte({cbPTSHOW->isChecked(), cbHEATER->isChecked(),
                                           cbSHOWBATT->isChecked(), cbCH1DSBL->isChecked(),
                                           cbCH2DSBL->isChecked()});
  Link.SendCommand(cmd::kPutOptions, &options, 1);
}

void TfmMain::btSaveEEPROMClick() {
  ShowBusy(true);
  EnabledAll(false);
  TimerEEPROM->start();
}

// A failure part-way leaves the busy state on: whether the unit saved is then unknown.
void TfmMain::TimerEEPROMTimer() {
  TimerEEPROM->stop();
  if (!OpenLinkIfNeeded()) return;
  if (!Link.SendCommand(cmd::kSave)) return;
  ox::PumpEvents();
  ox::d2xx::FT_Purge(Link.Handle(), ox::d2xx::FT_PURGE_RX | ox::d2xx::FT_PURGE_TX);
  Link.ReplyWait(true);
  ShowBusy(false);
  EnabledAll(true);
}

void TfmMain::btRebootClick() {
  if (!OpenLinkIfNeeded()) return;
  Link.SendCommand(cmd::kReboot);
}

// ---- presets: fill the page only; SetData sends them ----

namespace {
void ApplyPreset(const Preset& preset, QCheckBox* const boxes[], QLineEdit* const edits[]) {
  const char sep = TfmMain::DecimalSeparator();
  for (int i = 0; i < kOptionCount; ++i) boxes[i]->setChecked(preset.options[i]);
  for (int i = 0; i < kLimitCount; ++i)
    TfmMain::ShowNumber(edits[i], QString::fromStdString(PresetText(preset.limits[i], sep)));
}
}  // namespace

void TfmMain::btVIDEROClick() {
  QCheckBox* const boxes[] = {cbPTSHOW, cbHEATER, cbSHOWBATT, cbCH1DSBL, cbCH2DSBL};
  ApplyPreset(kPresetVIDERO, boxes, LimitEdits);
}

void TfmMain::btVUDClick() {
  QCheckBox* const boxes[] = {cbPTSHOW, cbHEATER, cbSHOWBATT, cbCH1DSBL, cbCH2DSBL};
  ApplyPreset(kPresetVUD, boxes, LimitEdits);
}
