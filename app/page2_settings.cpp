#include "app/page2_settings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/core/numtext.h"
#include "ui/numberedit.h"
#include "ui/pagehost.h"
#include "ui/named.h"

using namespace ox::app;

TSettingsPage::TSettingsPage(PageHost& host) : host_(host) {
  setObjectName("sTabSheet2");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(3);

  // Four columns of limits (channel 1 U, channel 1 I, channel 2 U, channel 2 I), each maximum,
  // minimum, step from top to bottom; the heater step under the first column.
  for (int i = 0; i < kLimitCount; ++i) {
    const int column = i < 12 ? i / 3 : 0;
    const int row = i < 12 ? i % 3 : 3;
    auto* caption = new QLabel(kLimitCaptions[i], this);
    auto* edit = Named(new QLineEdit(this), kLimitEdits[i]);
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
    *boxes[i] = Named(new QCheckBox(kOptionCaptions[i], this), kOptionNames[i]);
    options->addWidget(*boxes[i]);
  }
  options->addStretch(1);
  grid->addLayout(options, 0, 4, 6, 1);

  auto button = [this](const char* name, const char* caption) {
    return Named(new QPushButton(caption, this), name);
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

  // The save waits 100 ms before it talks to the unit, so the busy state shows first.
  TimerEEPROM = Named(new QTimer(this), "TimerEEPROM");
  TimerEEPROM->setInterval(int(host_.context().clock->ToRealMs(100)));

  connect(btGetData, &QPushButton::clicked, this, &TSettingsPage::btGetDataClick);
  connect(btSetData, &QPushButton::clicked, this, &TSettingsPage::btSetDataClick);
  connect(btSaveEEPROM, &QPushButton::clicked, this, &TSettingsPage::btSaveEEPROMClick);
  connect(btReboot, &QPushButton::clicked, this, &TSettingsPage::btRebootClick);
  connect(btVIDERO, &QPushButton::clicked, this, &TSettingsPage::btVIDEROClick);
  connect(btVUD, &QPushButton::clicked, this, &TSettingsPage::btVUDClick);
  connect(TimerEEPROM, &QTimer::timeout, this, &TSettingsPage::TimerEEPROMTimer);
}

QList<QWidget*> TSettingsPage::CommandControls() const {
  QList<QWidget*> list = {btGetData, btSetData, btSaveEEPROM, btReboot, btVIDERO, btVUD,
                          cbPTSHOW,  cbHEATER,  cbSHOWBATT,   cbCH1DSBL, cbCH2DSBL};
  for (QLineEdit* e : LimitEdits) list << e;
  return list;
}

QCheckBox* TSettingsPage::Box(int index) const {
  QCheckBox* const boxes[kOptionCount] = {cbPTSHOW, cbHEATER, cbSHOWBATT, cbCH1DSBL, cbCH2DSBL};
  return boxes[index];
}

// ---- what the unit sends ----

void TSettingsPage::ShowOptions(std::uint8_t options) {
  const Options o = OptionsFromByte(options);
  for (int i = 0; i < kOptionCount; ++i) Box(i)->setChecked(o[i]);
}

void TSettingsPage::ShowLimits(const ox::protocol::TLimitsData& limits) {
  const char sep = DecimalSeparator();
  for (int i = 0; i < kLimitCount; ++i)
    ShowNumber(LimitEdits[i], QString::fromStdString(FormatSingle(LimitField(limits, i), sep)));
}

// ---- preference files ----

void TSettingsPage::ReadText(PrefText& text) const {
  for (int i = 0; i < kOptionCount; ++i) text.options[i] = Box(i)->isChecked();
  for (int i = 0; i < kLimitCount; ++i) text.limits[i] = LimitEdits[i]->text().toStdString();
}

void TSettingsPage::ShowText(const PrefText& text) {
  for (int i = 0; i < kOptionCount; ++i) Box(i)->setChecked(text.options[i]);
  for (int i = 0; i < kLimitCount; ++i) ShowNumber(LimitEdits[i], QString::fromStdString(text.limits[i]));
}

// ---- read, write, save, reboot ----

void TSettingsPage::btGetDataClick() {
  if (!host_.link().EnsureOpen()) return;
  host_.session().ReadSettings();
}

void TSettingsPage::btSetDataClick() {
  ox::protocol::UnitLink& link = host_.link();
  if (!link.EnsureOpen()) return;
  // Every edit must hold a number before anything is sent.
  const char sep = DecimalSeparator();
  ox::protocol::TLimitsData limits = link.limits;
  for (int i : kLimitRecordOrder) {
    const std::string text = LimitEdits[i]->text().toStdString();
    auto v = ParseSingle(text, sep);
    if (!v) {
      host_.ShowPageError(QString("'%1' is not a valid floating point value (%2).")
                              .arg(LimitEdits[i]->text(), kLimitCaptions[i]));
      return;
    }
    LimitField(limits, i) = *v;
  }
  link.limits = limits;
  Options boxes;
  for (int i = 0; i < kOptionCount; ++i) boxes[i] = Box(i)->isChecked();
  host_.session().WriteSettings(limits, OptionByte(boxes));
}

void TSettingsPage::btSaveEEPROMClick() {
  host_.SetBusy(true);
  TimerEEPROM->start();
}

// A failure part-way leaves the busy state on: whether the unit saved is then unknown.
void TSettingsPage::TimerEEPROMTimer() {
  TimerEEPROM->stop();
  if (!host_.link().EnsureOpen()) return;
  if (host_.session().Save() == ox::protocol::Outcome::kNotSent) return;
  host_.SetBusy(false);
}

void TSettingsPage::btRebootClick() {
  if (!host_.link().EnsureOpen()) return;
  host_.session().Reboot();
}

// ---- presets: fill the page only; SetData sends them ----

void TSettingsPage::ApplyPreset(const Preset& preset) {
  const char sep = DecimalSeparator();
  for (int i = 0; i < kOptionCount; ++i) Box(i)->setChecked(preset.options[i]);
  for (int i = 0; i < kLimitCount; ++i)
    ShowNumber(LimitEdits[i], QString::fromStdString(PresetText(preset.limits[i], sep)));
}

void TSettingsPage::btVIDEROClick() { ApplyPreset(kPresetVIDERO); }
void TSettingsPage::btVUDClick() { ApplyPreset(kPresetVUD); }
