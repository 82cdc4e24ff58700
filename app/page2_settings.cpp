#include "app/page2_settings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/core/numtext.h"
#include "app/core/prefdoc.h"
#include "app/sendchecks.h"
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
    connect(edit, &QLineEdit::editingFinished, this, [this, i] { CommitLimit(i); });
    grid->addWidget(caption, 2 * row, column);
    grid->addWidget(edit, 2 * row + 1, column);
  }

  QCheckBox** boxes[kOptionCount] = {&cbPTSHOW, &cbHEATER, &cbSHOWBATT, &cbCH1DSBL, &cbCH2DSBL};
  auto* options = new QVBoxLayout;
  options->setSpacing(2);
  for (int i = 0; i < kOptionCount; ++i) {
    *boxes[i] = Named(new QCheckBox(kOptionCaptions[i], this), kOptionNames[i]);
    options->addWidget(*boxes[i]);
    connect(*boxes[i], &QCheckBox::toggled, this, [this, i](bool on) { OptionToggled(i, on); });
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


  connect(btGetData, &QPushButton::clicked, this, &TSettingsPage::btGetDataClick);
  connect(btSetData, &QPushButton::clicked, this, &TSettingsPage::btSetDataClick);
  connect(btSaveEEPROM, &QPushButton::clicked, this, &TSettingsPage::btSaveEEPROMClick);
  connect(btReboot, &QPushButton::clicked, this, &TSettingsPage::btRebootClick);
  connect(btVIDERO, &QPushButton::clicked, this, &TSettingsPage::btVIDEROClick);
  connect(btVUD, &QPushButton::clicked, this, &TSettingsPage::btVUDClick);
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

// ---- the document ----

void TSettingsPage::ShowOptions() {
  const Options o = OptionsFromByte(host_.document().options);
  showing_ = true;
  for (int i = 0; i < kOptionCount; ++i) Box(i)->setChecked(o[i]);
  showing_ = false;
}

void TSettingsPage::ShowLimit(int index, const QString& text) {
  ShowNumber(LimitEdits[index], text);
  shown_[index] = text;
}

// Limits the document does not hold show empty.
void TSettingsPage::ShowLimits() {
  const ox::protocol::UnitDocument& doc = host_.document();
  const char sep = DecimalSeparator();
  for (int i = 0; i < kLimitCount; ++i)
    ShowLimit(i, doc.has_settings ? QString::fromStdString(FormatSingle(LimitField(doc.limits, i), sep)) : QString());
}

void TSettingsPage::ShowDocument() {
  ShowOptions();
  ShowLimits();
}

void TSettingsPage::OptionToggled(int index, bool on) {
  if (showing_) return;
  std::uint8_t& options = host_.document().options;
  const auto bit = std::uint8_t(1u << index);
  options = std::uint8_t(on ? options | bit : options & ~bit);
}

bool TSettingsPage::CommitLimit(int index) {
  QLineEdit* edit = LimitEdits[index];
  const QString text = edit->text();
  if (text == shown_[index]) return true;
  ox::protocol::UnitDocument& doc = host_.document();
  const auto v = ParseSingle(text.toStdString(), DecimalSeparator());
  if (!v) {
    const QString refused = text;
    ShowLimit(index, shown_[index]);
    host_.ShowPageError(QString::fromStdString(NotAFloatText(refused.toStdString(), index)));
    return false;
  }
  // The value goes into the document, but only a read, a preset or a restored file makes the
  // limits count as held: the others were never read, and a write would send zeros for them
  // (SetData refuses the limits then, naming the first one).
  LimitField(doc.limits, index) = *v;
  shown_[index] = text;
  return true;
}

// ---- read, write, save, reboot: unit operations on the worker ----

void TSettingsPage::btGetDataClick() {
  host_.RunUnitJob([](ox::ui::UnitJob& job) {
    if (!job.Report(job.link.EnsureOpen())) return;
    job.session.ReadSettings(job.doc);
  });
}

// Sends what the document holds. A text still in an edit (typed and not yet left, or put there
// by another window) is taken or refused first; the write goes on with the document either way.
// Options and limits never read from the unit nor loaded are not sent, however many fields were
// typed: the box says which part is missing before anything starts (no field is at fault then).
void TSettingsPage::btSetDataClick() {
  if (host_.UnitJobRunning()) return;
  if (const std::string missing = ox::ops::MissingPart(host_.document(), ox::protocol::kSettingsPart);
      !missing.empty()) {
    host_.ShowPageError(QString::fromStdString(missing));
    return;
  }
  for (int i : kLimitRecordOrder) CommitLimit(i);
  if (const int i = UnsendableLimit(host_.document()); i >= 0) {
    host_.ShowPageError(QString::fromStdString(NotAFloatText(LimitEdits[i]->text().toStdString(), i)));
    return;
  }
  host_.RunUnitJob([options = WriteOptionsOf(host_)](ox::ui::UnitJob& job) {
    if (!job.Report(job.link.EnsureOpen())) return;
    ReportWrite(job, ox::ops::SendSettings(job.session, job.doc, options));
  });
}

// The save lets 100 ms pass before it talks to the unit, as it always has; the busy state shows
// meanwhile. Whether it was acknowledged or not, the window is usable again afterwards.
void TSettingsPage::btSaveEEPROMClick() {
  host_.RunUnitJob([](ox::ui::UnitJob& job) {
    job.session.Pause(100);
    if (!job.Report(job.link.EnsureOpen())) return;
    job.session.Save();
  });
}

void TSettingsPage::btRebootClick() {
  host_.RunUnitJob([](ox::ui::UnitJob& job) {
    if (!job.Report(job.link.EnsureOpen())) return;
    job.session.Reboot();
  });
}

// ---- presets: fill the document and the page only; SetData sends them ----

// The page shows the preset's own texts ("99.99"), which hold the document's values.
void TSettingsPage::ApplyPreset(const Preset& preset) {
  ox::protocol::UnitDocument& doc = host_.document();
  const char sep = DecimalSeparator();
  doc.options = std::uint8_t((doc.options & ~ox::protocol::option::kUsedMask) | OptionByte(preset.options));
  for (int i = 0; i < kLimitCount; ++i) {
    const std::string text = PresetText(preset.limits[i], sep);
    LimitField(doc.limits, i) = ParseSingle(text, sep).value_or(0.0f);
    ShowLimit(i, QString::fromStdString(text));
  }
  doc.has_settings = true;
  // A preset is a whole set of the program's own: nothing in it is a value nobody chose.
  doc.settings_origin = ox::protocol::UnitDocument::Origin::kFile;
  ShowOptions();
}

void TSettingsPage::btVIDEROClick() { ApplyPreset(kPresetVIDERO); }
void TSettingsPage::btVUDClick() { ApplyPreset(kPresetVUD); }
