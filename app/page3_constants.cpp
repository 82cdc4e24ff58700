#include "app/page3_constants.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ui/core/numtext.h"
#include "app/core/tables.h"
#include "app/sendchecks.h"
#include "ops/pressure.h"
#include "ui/numberedit.h"
#include "ui/pagehost.h"
#include "ui/named.h"
#include "protocol/commands.h"

using namespace ox::app;

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent) {
  auto* e = Named(new QLineEdit(parent), name);
  e->setReadOnly(true);
  e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return e;
}

// Inner pages in tab order.
enum InnerPage { kChannel1 = 0, kChannel2, kHeater, kPressure, kTemperature };

}  // namespace

TConstantsPage::TConstantsPage(PageHost& host) : host_(host) {
  setObjectName("sTabSheet3");
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);

  sPageControl2 = Named(new QTabWidget(this), "sPageControl2");
  sPageControl2->setUsesScrollButtons(false);  // as the main tabs: every inner page in sight
  sPageControl2->setElideMode(Qt::ElideRight);
  tsChannel1 = Named(new QWidget, "tsChannel1");
  tsChannel2 = Named(new QWidget, "tsChannel2");
  tsHeater = Named(new QWidget, "tsHeater");
  tsPressure = Named(new QWidget, "tsPressure");
  tsTemperature = Named(new QWidget, "tsTemperature");
  sPageControl2->addTab(tsChannel1, "Channel1");
  sPageControl2->addTab(tsChannel2, "Channel2");
  sPageControl2->addTab(tsHeater, "Heater");
  sPageControl2->addTab(tsPressure, "Pressure");
  sPageControl2->addTab(tsTemperature, "Temperature");
  layout->addWidget(sPageControl2, 0, 0, 5, 1);
  layout->setColumnStretch(0, 1);

  auto button = [](const char* name, const char* caption, QWidget* parent) {
    return Named(new QPushButton(caption, parent), name);
  };
  btGetCalibrData = button("btGetCalibrData", "GetData", this);
  btSetCalibrData = button("btSetCalibrData", "SetData", this);
  btSaveEEPROM2 = button("btSaveEEPROM2", "SaveEEPROM", this);
  btReboot2 = button("btReboot2", "Reboot", this);
  layout->addWidget(btGetCalibrData, 0, 1);
  layout->addWidget(btSetCalibrData, 1, 1);
  layout->addWidget(btSaveEEPROM2, 2, 1);
  layout->addWidget(btReboot2, 3, 1);
  layout->setRowStretch(4, 1);

  for (int i = 0; i < kConstCount; ++i) {
    ConstEdits[i] = Named(new QLineEdit, kConstEdits[i]);
    ConstEdits[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(ConstEdits[i], &QLineEdit::editingFinished, this, [this, i] { CommitConstant(i); });
  }
  auto constRow = [this](QGridLayout* g, int index, int row, int column) {
    g->addWidget(new QLabel(kConstCaptions[index]), row, column);
    g->addWidget(ConstEdits[index], row, column + 1);
  };

  // Channel pages: U side on the left, I side on the right, the two calibration buttons below.
  QPushButton** calButtons[2][2] = {{&btCal1U, &btCal1I}, {&btCal2U, &btCal2I}};
  const char* calNames[2][2] = {{"btCal1U", "btCal1I"}, {"btCal2U", "btCal2I"}};
  const char* calCaptions[2][2] = {{"Calibration Channel1\nUmode", "Calibration Channel1\nImode"},
                                   {"Calibration Channel2\nUmode", "Calibration Channel2\nImode"}};
  QWidget* channels[2] = {tsChannel1, tsChannel2};
  for (int ch = 0; ch < 2; ++ch) {
    auto* g = new QGridLayout(channels[ch]);
    g->setVerticalSpacing(2);
    for (int k = 0; k < 4; ++k) {
      constRow(g, 8 * ch + k, k, 0);
      constRow(g, 8 * ch + 4 + k, k, 2);
    }
    for (int side = 0; side < 2; ++side) {
      auto* b = button(calNames[ch][side], calCaptions[ch][side], channels[ch]);
      b->setProperty("Tag", 2 * ch + side);  // 0 ch1 U, 1 ch1 I, 2 ch2 U, 3 ch2 I
      *calButtons[ch][side] = b;
      g->addWidget(b, 4, 2 * side, 1, 2);
    }
    g->setRowStretch(5, 1);
  }

  {
    auto* g = new QGridLayout(tsHeater);
    for (int k = 0; k < 4; ++k) constRow(g, 16 + k, k, 0);
    btCalHeat = button("btCalHeat", "Calibration\nHEATER", tsHeater);
    btCalHeat->setProperty("Tag", 4);
    g->addWidget(btCalHeat, 0, 2, 2, 1);
    g->setRowStretch(4, 1);
    g->setColumnStretch(1, 2);
    g->setColumnStretch(3, 1);
  }

  {
    auto* g = new QGridLayout(tsPressure);
    g->setVerticalSpacing(2);
    auto pressure = [this](const char* name, int value) {
      auto* s = Named(new QSpinBox(tsPressure), name);
      s->setRange(0, 9999999);
      s->setSingleStep(1);
      s->setValue(value);
      return s;
    };
    const ox::protocol::PressurePair& pair = host_.document().pressure;
    edPress1 = pressure("edPress1", pair.pressure1);
    edPress2 = pressure("edPress2", pair.pressure2);
    connect(edPress1, &QSpinBox::valueChanged, this, [this](int v) {
      if (!showing_) host_.document().pressure.pressure1 = v;
    });
    connect(edPress2, &QSpinBox::valueChanged, this, [this](int v) {
      if (!showing_) host_.document().pressure.pressure2 = v;
    });
    edADC1 = ReadOnlyEdit("edADC1", tsPressure);
    edADC2 = ReadOnlyEdit("edADC2", tsPressure);
    btReadADC1 = button("btReadADC1", "ReadADC", tsPressure);
    btReadADC2 = button("btReadADC2", "ReadADC", tsPressure);
    btReadADC1->setProperty("Tag", 0);
    btReadADC2->setProperty("Tag", 1);
    sButton2 = button("sButton2", "Calculate", tsPressure);
    g->addWidget(new QLabel("Pressure(mbar)"), 0, 0);
    g->addWidget(new QLabel("ADC Value"), 0, 1);
    g->addWidget(edPress1, 1, 0);
    g->addWidget(edADC1, 1, 1);
    g->addWidget(btReadADC1, 1, 2);
    g->addWidget(edPress2, 2, 0);
    g->addWidget(edADC2, 2, 1);
    g->addWidget(btReadADC2, 2, 2);
    g->addWidget(sButton2, 3, 2);
    constRow(g, kConstPslope, 4, 0);
    constRow(g, kConstPinter, 5, 0);
    g->setRowStretch(6, 1);
  }

  {
    auto* g = new QGridLayout(tsTemperature);
    g->setVerticalSpacing(2);
    edTemp = Named(new QDoubleSpinBox(tsTemperature), "edTemp");
    edTemp->setDecimals(1);
    edTemp->setRange(0, 1000);
    edTemp->setSingleStep(0.1);
    edTemp->setValue(4.2);
    edTempADC = ReadOnlyEdit("edTempADC", tsTemperature);
    sButton3 = button("sButton3", "Read ADC", tsTemperature);
    sButton1 = button("sButton1", "Calculate Table", tsTemperature);
    sButton4 = button("sButton4", "Empty Table", tsTemperature);
    g->addWidget(new QLabel("Temperature (K)"), 0, 0);
    g->addWidget(edTemp, 1, 0);
    g->addWidget(new QLabel("ADC Value "), 2, 0);
    g->addWidget(edTempADC, 3, 0);
    g->addWidget(sButton3, 4, 0);
    g->addWidget(sButton1, 5, 0);
    g->addWidget(sButton4, 6, 0);
    g->setRowStretch(7, 1);

    // The row numbers are the vertical header; the column captions the horizontal one.
    StringGrid1 = Named(new QTableWidget(ox::protocol::kTableRows, 2, tsTemperature), "StringGrid1");
    StringGrid1->setHorizontalHeaderLabels({"ADC", "Temperature"});
    QStringList rows;
    for (int r = 1; r <= ox::protocol::kTableRows; ++r) rows << QString::number(r);
    StringGrid1->setVerticalHeaderLabels(rows);
    StringGrid1->verticalHeader()->setDefaultSectionSize(18);
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < ox::protocol::kTableRows; ++r)
      for (int c = 0; c < 2; ++c) StringGrid1->setItem(r, c, new QTableWidgetItem);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu1 = Named(new QMenu(StringGrid1), "PopupMenu1");
    CopytoClipboard1 = PopupMenu1->addAction("Copy to Clipboard");
    CopytoClipboard1->setObjectName("CopytoClipboard1");
    g->addWidget(StringGrid1, 0, 1, 8, 1);
    g->setColumnStretch(1, 1);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(at)); });
    connect(CopytoClipboard1, &QAction::triggered, this, &TConstantsPage::CopytoClipboard1Click);
    connect(StringGrid1, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { CellChanged(item->row(), item->column()); });
  }

  // SaveEEPROM and Reboot are the settings page's; the main window connects them there.
  connect(btGetCalibrData, &QPushButton::clicked, this, &TConstantsPage::btGetCalibrDataClick);
  connect(btSetCalibrData, &QPushButton::clicked, this, &TConstantsPage::btSetCalibrDataClick);
  for (QPushButton* b : {btCal1U, btCal1I, btCal2U, btCal2I, btCalHeat})
    connect(b, &QPushButton::clicked, this, &TConstantsPage::CalibrationClick);
  connect(btReadADC1, &QPushButton::clicked, this, &TConstantsPage::btReadADC1Click);
  connect(btReadADC2, &QPushButton::clicked, this, &TConstantsPage::btReadADC1Click);
  connect(sButton2, &QPushButton::clicked, this, &TConstantsPage::sButton2Click);
  connect(sButton3, &QPushButton::clicked, this, &TConstantsPage::sButton3Click);
  connect(sButton1, &QPushButton::clicked, this, &TConstantsPage::sButton1Click);
  connect(sButton4, &QPushButton::clicked, this, &TConstantsPage::sButton4Click);
}

QList<QWidget*> TConstantsPage::CommandControls() const {
  return {btSaveEEPROM2, btReboot2, btGetCalibrData, btSetCalibrData, btCal1I,  btCal1U,  btCal2I, btCal2U,
          btCalHeat,     btReadADC1, btReadADC2,     sButton2,        sButton3, sButton1, sButton4};
}

void TConstantsPage::ShowOptions() {
  const Options o = OptionsFromByte(host_.document().options);
  sPageControl2->setTabVisible(kPressure, o[0]);
  sPageControl2->setTabVisible(kTemperature, o[0]);
  sPageControl2->setTabVisible(kHeater, o[1]);
  sPageControl2->setTabVisible(kChannel1, !o[3]);
  sPageControl2->setTabVisible(kChannel2, !o[4]);
}

void TConstantsPage::ShowFirstInnerPage() { sPageControl2->setCurrentIndex(0); }

// ---- the document ----

void TConstantsPage::ShowConstant(int index, const QString& text) {
  ShowNumber(ConstEdits[index], text);
  shown_[index] = text;
}

// Constants the document does not hold show empty.
void TConstantsPage::ShowConstants() {
  const ox::protocol::UnitDocument& doc = host_.document();
  const char sep = DecimalSeparator();
  for (int i = 0; i < kConstCount; ++i)
    ShowConstant(i, doc.has_constants ? Text(FormatSingle(ConstField(doc.constants, i), sep)) : QString());
}

void TConstantsPage::ShowPressure() {
  const ox::protocol::PressurePair& pair = host_.document().pressure;
  const char sep = DecimalSeparator();
  showing_ = true;
  edPress1->setValue(pair.pressure1);
  edPress2->setValue(pair.pressure2);
  showing_ = false;
  ShowNumber(edADC1, pair.adc1 ? Text(FormatSingle(*pair.adc1, sep)) : QString());
  ShowNumber(edADC2, pair.adc2 ? Text(FormatSingle(*pair.adc2, sep)) : QString());
}

void TConstantsPage::ShowCell(int row, int column, const QString& text) {
  showing_ = true;
  StringGrid1->item(row, column)->setText(text);
  showing_ = false;
}

void TConstantsPage::ShowTable() {
  const ox::protocol::UnitDocument& doc = host_.document();
  const char sep = DecimalSeparator();
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    ShowCell(r, 0, doc.has_table ? Text(FormatInteger(doc.table.adc[std::size_t(r)])) : QString());
    ShowCell(r, 1, doc.has_table ? Text(FormatSingle(doc.table.temp[std::size_t(r)], sep)) : QString());
  }
}

void TConstantsPage::ShowDocument() {
  ShowConstants();
  ShowPressure();
  ShowTable();
}

// An unprogrammed constant shows as "NAN"; a text holding it stands for one (a write sends 0).
// A typed value goes into the document, but only a read or a restored file makes the constants
// count as held: the others were never read, and a write would put zeros in their place.
bool TConstantsPage::CommitConstant(int index) {
  const QString text = ConstEdits[index]->text();
  if (text == shown_[index]) return true;
  ox::protocol::UnitDocument& doc = host_.document();
  const std::string s = text.toStdString();
  std::optional<float> v;
  if (ContainsNanText(s)) v = std::numeric_limits<float>::quiet_NaN();
  else v = ParseSingle(s, DecimalSeparator());
  if (!v) {
    ShowConstant(index, shown_[index]);
    return false;
  }
  ConstField(doc.constants, index) = *v;
  shown_[index] = text;
  return true;
}

void TConstantsPage::CommitConstants() {
  for (int i = 0; i < kConstCount; ++i) CommitConstant(i);
}

// Column 1 holds whole codes, column 2 temperatures. As with the constants, a typed cell does
// not make a table never read count as held.
void TConstantsPage::CellChanged(int row, int column) {
  if (showing_) return;
  ox::protocol::UnitDocument& doc = host_.document();
  const std::string text = StringGrid1->item(row, column)->text().toStdString();
  const char sep = DecimalSeparator();
  bool taken = false;
  if (column == 0) {
    if (auto v = ParseInteger(text)) doc.table.adc[std::size_t(row)] = *v, taken = true;
  } else {
    if (auto v = ParseSingle(text, sep)) doc.table.temp[std::size_t(row)] = *v, taken = true;
  }
  if (!taken) {
    ShowCell(row, column,
             !doc.has_table ? QString()
             : column == 0  ? Text(FormatInteger(doc.table.adc[std::size_t(row)]))
                            : Text(FormatSingle(doc.table.temp[std::size_t(row)], sep)));
    return;
  }
}

bool TConstantsPage::TakeTable(const TableText& table) {
  const char sep = DecimalSeparator();
  ox::protocol::TableData data;
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    const auto adc = ParseInteger(table[std::size_t(r)].adc);
    const auto temp = ParseSingle(table[std::size_t(r)].temp, sep);
    if (!adc || !temp) return false;
    data.adc[std::size_t(r)] = *adc;
    data.temp[std::size_t(r)] = *temp;
  }
  ox::protocol::UnitDocument& doc = host_.document();
  doc.table = data;
  doc.has_table = true;
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    ShowCell(r, 0, Text(table[std::size_t(r)].adc));
    ShowCell(r, 1, Text(table[std::size_t(r)].temp));
  }
  return true;
}

// ---- the unit operations of the page (bodies on the unit worker) ----

namespace {

using ox::ui::UnitJob;

// SetData's write as an operation's body: the constants, then the table; a table that stopped
// part-way says which pages the unit now holds. False when something did not go or verify.
bool SendCalibrationJob(UnitJob& job, const ox::ops::WriteOptions& options) {
  if (!job.Report(job.link.EnsureOpen())) return false;
  return ReportWrite(job, ox::ops::SendCalibration(job.session, job.doc, options));
}

}  // namespace

// The option byte and the constants, then the table, each table page shown as it lands.
bool TConstantsPage::ReadCalibrationJob(ox::ui::UnitJob& job) {
  if (!job.Report(job.link.EnsureOpen())) return false;
  if (!job.session.ReadCalibration(job.doc)) return false;
  if (!job.Report(job.link.EnsureOpen())) return false;
  return ReadTableJob(job);
}

// The table read, each page shown in the window's copy of the table as it lands.
bool TConstantsPage::ReadTableJob(ox::ui::UnitJob& job) {
  return job.session
      .ReadTable(job.doc,
                 [this, &job](int) {
                   job.Post([this, table = job.doc.table, has = job.doc.has_table] {
                     ox::protocol::UnitDocument& doc = host_.document();
                     doc.table = table;
                     doc.has_table = has;
                     ShowTable();
                   });
                 })
      .sent;
}

// ---- constants ----

void TConstantsPage::btGetCalibrDataClick() {
  // The tab bar itself moves off a tab it hides (to the next one shown); the page that was
  // active decides instead, so a hidden page always gives way to Channel2.
  const int active = sPageControl2->currentIndex();
  host_.RunUnitJob([this](UnitJob& job) { ReadCalibrationJob(job); },
                   [this, active](UnitJob&) {
                     const int now = sPageControl2->currentIndex();
                     if (!sPageControl2->isTabVisible(now) ||
                         (now != active && !sPageControl2->isTabVisible(active)))
                       sPageControl2->setCurrentIndex(kChannel2);
                   });
}

// Sends what the document holds: a text left in a field that is no number cannot stop it.
// Constants never read from the unit nor restored from a file are not sent: the box says so.
void TConstantsPage::btSetCalibrDataClick() {
  if (host_.UnitJobRunning()) return;
  CommitConstants();
  // Constants never read from the unit nor loaded from a file are not sent; the box says so
  // before anything starts.
  if (const std::string missing = ox::ops::MissingPart(host_.document(), ox::protocol::kConstantsPart);
      !missing.empty()) {
    host_.ShowPageError(QString::fromStdString(missing));
    return;
  }
  // However the write ends, every control comes back and the reason (which table pages the unit
  // now holds) is shown.
  host_.RunUnitJob([options = WriteOptionsOf(host_)](UnitJob& job) { SendCalibrationJob(job, options); });
}

// The calibration window takes over from here (a typed connection made where the windows are
// created).
void TConstantsPage::CalibrationClick() {
  const QObject* source = sender();
  emit CalibrationRequested(source ? source->property("Tag").toInt() : 0);
}

// ---- temperature table ----

namespace {

TableText TableFromGrid(const QTableWidget* grid) {
  TableText t;
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    t[r].adc = grid->item(r, 0)->text().toStdString();
    t[r].temp = grid->item(r, 1)->text().toStdString();
  }
  return t;
}

}  // namespace

void TConstantsPage::GetTable() {
  host_.RunUnitJob([this](UnitJob& job) {
    if (!job.Report(job.link.EnsureOpen())) return;
    ReadTableJob(job);
  });
}

void TConstantsPage::sButton4Click() {
  TableText t;
  EmptyTable(t);
  TakeTable(t);
}

// The grid shows the calculated texts; the document holds their values.
void TConstantsPage::sButton1Click() {
  const char sep = DecimalSeparator();
  auto r0 = ParseNumber(edTempADC->text().toStdString(), sep);
  if (!r0) return;
  TableText t = TableFromGrid(StringGrid1);
  if (!CalculateTable(edTemp->value(), *r0, sep, t)) return;
  // Codes beyond what a preference file and the grid's column keep: the table stays as it was.
  if (!TakeTable(t)) return;
  btSetCalibrDataClick();
}

void TConstantsPage::sButton3Click() {
  auto r = std::make_shared<std::optional<float>>();
  host_.RunUnitJob(
      [r](UnitJob& job) {
        if (!job.Report(job.link.EnsureOpen())) return;
        ox::protocol::TMeasData m;
        if (job.Report(ox::protocol::ReadMeasurement(job.session, &m))) *r = m.R;
      },
      [this, r](UnitJob&) {
        if (*r) ShowNumber(edTempADC, Text(FormatSingle(**r, DecimalSeparator())));
      });
}

void TConstantsPage::CopytoClipboard1Click() {
  QApplication::clipboard()->setText(Text(TableClipboardText(TableFromGrid(StringGrid1))));
}

// ---- pressure ----

// One operation: the calibration read, then the unit's raw pressure code (ops/pressure.h).
void TConstantsPage::btReadADC1Click() {
  const QObject* source = sender();
  const int tag = source ? source->property("Tag").toInt() : 0;
  if (host_.UnitJobRunning()) return;
  CommitConstants();
  host_.RunUnitJob([this, tag, options = WriteOptionsOf(host_)](UnitJob& job) {
    ReadCalibrationJob(job);
    job.session.Pause(200);
    if (!job.Report(job.link.EnsureOpen())) return;
    const ox::Result<float> code = ox::ops::ReadRawPressure(job.session, job.doc, options);
    if (!ReportWrite(job, code)) return;
    (tag == 0 ? job.doc.pressure.adc1 : job.doc.pressure.adc2) = *code;
  });
}

// The fit goes into the document and to the unit; afterwards the edits show what the unit holds.
void TConstantsPage::sButton2Click() {
  if (host_.UnitJobRunning()) return;
  CommitConstants();
  host_.RunUnitJob([this, options = WriteOptionsOf(host_)](UnitJob& job) {
    ReadCalibrationJob(job);
    job.session.Pause(200);
    if (!job.Report(job.link.EnsureOpen())) return;
    ReportWrite(job, ox::ops::SendPressureFit(job.session, job.doc, options));
  });
}
