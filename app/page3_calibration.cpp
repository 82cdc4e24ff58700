// Page 3 of the wizard: the calibration constants on five inner pages, the meter calibration
// buttons, the two-point pressure calibration and the temperature table.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/core/fields.h"
#include "app/core/numtext.h"
#include "app/core/tables.h"
#include "app/forms.h"
#include "app/tfmcalibr.h"
#include "app/tfmmain.h"
#include "platform/clock.h"
#include "protocol/commands.h"

namespace cmd = ox::protocol::cmd;
using namespace ox::app;

namespace {

// Gives w its object name and hands back the same pointer, so a widget can be built, named and
// stored in one expression.
template <class W>
W* Named(W* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

// For edits that only show readings the code puts there (the ADC values); right-aligned like the
// constant edits.
QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent) {
  auto* e = Named(new QLineEdit(parent), name);
  e->setReadOnly(true);
  e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return e;
}

}  // namespace

// Builds every control of page 3 inside sTabSheet3, which must already exist. Each member widget
// is null until its line here runs, so all of them are built before the connections at the end use
// them.
void TfmMain::BuildPage3() {
  auto* layout = new QGridLayout(sTabSheet3);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);

  sPageControl2 = Named(new QTabWidget(sTabSheet3), "sPageControl2");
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
  // The inner tabs take rows 0 to 4 of column 0; the command buttons sit in column 1, and the
  // stretch on row 4 keeps them at the top.
  layout->addWidget(sPageControl2, 0, 0, 5, 1);
  layout->setColumnStretch(0, 1);

  auto button = [](const char* name, const char* caption, QWidget* parent) {
    return Named(new QPushButton(caption, parent), name);
  };
  btGetCalibrData = button("btGetCalibrData", "GetData", sTabSheet3);
  btSetCalibrData = button("btSetCalibrData", "SetData", sTabSheet3);
  btSaveEEPROM2 = button("btSaveEEPROM2", "SaveEEPROM", sTabSheet3);
  btReboot2 = button("btReboot2", "Reboot", sTabSheet3);
  layout->addWidget(btGetCalibrData, 0, 1);
  layout->addWidget(btSetCalibrData, 1, 1);
  layout->addWidget(btSaveEEPROM2, 2, 1);
  layout->addWidget(btReboot2, 3, 1);
  layout->setRowStretch(4, 1);

  // The edits get no parent here; they take one when constRow puts them into a page's layout.
  for (int i = 0; i < kConstCount; ++i) {
    ConstEdits[i] = Named(new QLineEdit, kConstEdits[i]);
    ConstEdits[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Places one constant as a caption in the given column and its edit in the next one.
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
      // Channel ch uses constants 8*ch to 8*ch+7: the first four on the left (U side), the next
      // four on the right. Channel 2, row 1 gives index 9 on the left and 13 on the right.
      constRow(g, 8 * ch + k, k, 0);
      constRow(g, 8 * ch + 4 + k, k, 2);
    }
    for (int side = 0; side < 2; ++side) {
      auto* b = button(calNames[ch][side], calCaptions[ch][side], channels[ch]);
      b->setProperty("Tag", 2 * ch + side);  // 0 ch1 U, 1 ch1 I, 2 ch2 U, 3 ch2 I
      *calButtons[ch][side] = b;
      // Row 4, spanning two columns from column 0 or 2, so each button sits under its own side's
      // captions and edits.
      g->addWidget(b, 4, 2 * side, 1, 2);
    }
    g->setRowStretch(5, 1);
  }

  {
    auto* g = new QGridLayout(tsHeater);
    // The heater page shows constants 16 to 19 in one column, with its button beside the first two
    // rows.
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
      // Pressures in mbar from 0 to 9999999. The two defaults, 1000 and 10, are the starting
      // reference points of the two-point fit.
      s->setRange(0, 9999999);
      s->setSingleStep(1);
      s->setValue(value);
      return s;
    };
    edPress1 = pressure("edPress1", 1000);
    edPress2 = pressure("edPress2", 10);
    edADC1 = ReadOnlyEdit("edADC1", tsPressure);
    edADC2 = ReadOnlyEdit("edADC2", tsPressure);
    btReadADC1 = button("btReadADC1", "ReadADC", tsPressure);
    btReadADC2 = button("btReadADC2", "ReadADC", tsPressure);
    // Both read buttons share one slot; the Tag tells it whether to fill edADC1 (0) or edADC2 (1).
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
    // The slope and intercept edits that ReadADC and Calculate fill are shown under the two
    // points.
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
    // Kelvin with one decimal; 4.2 is the starting reference temperature for Calculate Table.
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

    // Column 0 of the design's grid (row numbers) is the vertical header; row 0 the horizontal.
    StringGrid1 = Named(new QTableWidget(ox::protocol::kTableRows, 2, tsTemperature), "StringGrid1");
    StringGrid1->setHorizontalHeaderLabels({"ADC", "Temperature"});
    QStringList rows;
    for (int r = 1; r <= ox::protocol::kTableRows; ++r) rows << QString::number(r);
    StringGrid1->setVerticalHeaderLabels(rows);
    StringGrid1->verticalHeader()->setDefaultSectionSize(18);
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    // Every cell gets an item now, so item(r, c) is never null when TableFromGrid and TableToGrid
    // read or write the texts.
    for (int r = 0; r < ox::protocol::kTableRows; ++r)
      for (int c = 0; c < 2; ++c) StringGrid1->setItem(r, c, new QTableWidgetItem);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu1 = Named(new QMenu(StringGrid1), "PopupMenu1");
    CopytoClipboard1 = PopupMenu1->addAction("Copy to Clipboard");
    CopytoClipboard1->setObjectName("CopytoClipboard1");
    g->addWidget(StringGrid1, 0, 1, 8, 1);
    g->setColumnStretch(1, 1);
    // The menu opens where the click was, mapped from viewport coordinates to the screen.
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(at)); });
    connect(CopytoClipboard1, &QAction::triggered, this, &TfmMain::CopytoClipboard1Click);
  }

  connect(btGetCalibrData, &QPushButton::clicked, this, &TfmMain::btGetCalibrDataClick);
  connect(btSetCalibrData, &QPushButton::clicked, this, &TfmMain::btSetCalibrDataClick);
  connect(btSaveEEPROM2, &QPushButton::clicked, this, &TfmMain::btSaveEEPROMClick);
  connect(btReboot2, &QPushButton::clicked, this, &TfmMain::btRebootClick);
  // The five calibration buttons share one slot, which tells them apart by their Tag (0 to 4).
  for (QPushButton* b : {btCal1U, btCal1I, btCal2U, btCal2I, btCalHeat})
    connect(b, &QPushButton::clicked, this, &TfmMain::CalibrationClick);
  connect(btReadADC1, &QPushButton::clicked, this, &TfmMain::btReadADC1Click);
  connect(btReadADC2, &QPushButton::clicked, this, &TfmMain::btReadADC1Click);
  connect(sButton2, &QPushButton::clicked, this, &TfmMain::sButton2Click);
  connect(sButton3, &QPushButton::clicked, this, &TfmMain::sButton3Click);
  connect(sButton1, &QPushButton::clicked, this, &TfmMain::sButton1Click);
  connect(sButton4, &QPushButton::clicked, this, &TfmMain::sButton4Click);
}

// ---- constants ----

void TfmMain::btGetCalibrDataClick() {
  // Nothing is read when the link cannot be opened.
  if (!OpenLinkIfNeeded()) return;
  // The tab bar itself moves off a tab it hides (to the next one shown); the page that was
  // active decides instead, so a hidden page always gives way to Channel2.
  const int active = sPageControl2->currentIndex();
  // Options first, then the constants, each waiting for its reply; a failed send stops the read
  // there.
  if (!Link.SendCommand(cmd::kGetOptions)) return;
  Link.ReplyWait(false);
  if (!Link.SendCommand(cmd::kGetConst)) return;
  Link.ReplyWait(false);
  // 100 ms pass before the table pages are requested.
  ox::clock().SleepMs(100);
  GetTable();
  const int now = sPageControl2->currentIndex();
  // Example: Pressure (3) was active and is now hidden, and the bar moved on to a visible tab; now
  // differs from active and active is hidden, so Channel2 (index 1) is shown.
  if (!sPageControl2->isTabVisible(now) || (now != active && !sPageControl2->isTabVisible(active)))
    sPageControl2->setCurrentIndex(1);
}

// Fills every constant edit from the record, written with the system's decimal separator.
void TfmMain::OnConstants(const ox::protocol::TEEConstThread& constants) {
  const char sep = DecimalSeparator();
  for (int i = 0; i < kConstCount; ++i)
    ShowNumber(ConstEdits[i], Text(FormatSingle(ConstField(constants, i), sep)));
}

void TfmMain::btSetCalibrDataClick() {
  if (!OpenLinkIfNeeded()) return;
  const char sep = DecimalSeparator();
  // An unprogrammed constant shows as "NAN" and goes back as 0. A text that is neither ends the
  // write silently; the fields before it keep their new values.
  for (int i = 0; i < kConstCount; ++i) {
    const std::string text = ConstEdits[i]->text().toStdString();
    if (ContainsNanText(text)) {
      // The field becomes 0 and the loop goes on to the next edit.
      ConstField(Link.constants, i) = 0;
      continue;
    }
    auto v = ParseSingle(text, sep);
    if (!v) return;
    ConstField(Link.constants, i) = *v;
  }
  // Runs after the typed values are taken, so whatever it sets overrides the edits before
  // encoding.
  SetFixedSensorConstants(Link.constants);
  std::uint8_t record[ox::protocol::TEEConstThread::kSize];
  ox::protocol::EncodeConst(Link.constants, record);
  // The table is written only when the constants record was sent.
  if (!Link.SendCommand(cmd::kPutConst, record, sizeof record)) return;
  PutTable();
}

void TfmMain::OnPage(const std::uint8_t*) {
  // GetTable shows the page buffer after each wait, also when the reply did not come.
}

// The calibration handler, a slot Calibration(int tag) of the calibration window (or of this
// window), takes over from here once it is built; until then the buttons do nothing.
void TfmMain::CalibrationClick() {
  // Called without a sender (directly), the tag is 0, channel 1 U mode.
  const QObject* source = sender();
  const int tag = source ? source->property("Tag").toInt() : 0;
  // fmCalibr is asked first, then this window; only the first that has a Calibration(int) slot
  // gets the call, and when neither does, the click does nothing.
  for (QObject* owner : {static_cast<QObject*>(fmCalibr), static_cast<QObject*>(this)}) {
    if (owner && owner->metaObject()->indexOfMethod("Calibration(int)") >= 0) {
      QMetaObject::invokeMethod(owner, "Calibration", Q_ARG(int, tag));
      return;
    }
  }
}

// ---- temperature table ----

namespace {

// Takes the cell texts as they stand; nothing is parsed here.
TableText TableFromGrid(const QTableWidget* grid) {
  TableText t;
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    t[r].adc = grid->item(r, 0)->text().toStdString();
    t[r].temp = grid->item(r, 1)->text().toStdString();
  }
  return t;
}

void TableToGrid(QTableWidget* grid, const TableText& t) {
  for (int r = 0; r < ox::protocol::kTableRows; ++r) {
    grid->item(r, 0)->setText(Text(t[r].adc));
    grid->item(r, 1)->setText(Text(t[r].temp));
  }
}

}  // namespace

// A stop part-way leaves the busy state on (the unit holds a partly written table).
void TfmMain::PutTable() {
  // The busy state and disabled controls cover the whole write; a 500 ms wait comes before the
  // first page and after each one.
  if (!OpenLinkIfNeeded()) return;
  ShowBusy(true);
  EnabledAll(false);
  WaitPumping(500);
  const TableText table = TableFromGrid(StringGrid1);
  const char sep = DecimalSeparator();
  for (int page = 0; page < ox::protocol::kTablePages; ++page) {
    // Byte 0 is the page number, followed by kPageSize bytes of table data; page 2 sends 2 and
    // then its bytes.
    std::uint8_t payload[1 + ox::protocol::kPageSize];
    payload[0] = std::uint8_t(page);
    std::array<std::uint8_t, ox::protocol::kPageSize> bytes;
    if (!BuildTablePage(page, table, sep, bytes)) return;
    std::copy(bytes.begin(), bytes.end(), payload + 1);
    // A failed build or send returns with the busy state still on, as the comment above says.
    if (!Link.SendCommand(cmd::kPutPage, payload, sizeof payload)) return;
    WaitPumping(500);
  }
  ShowBusy(false);
  EnabledAll(true);
}

void TfmMain::GetTable() {
  if (!OpenLinkIfNeeded()) return;
  ShowBusy(true);
  EnabledAll(false);
  const char sep = DecimalSeparator();
  // Starts from the grid's texts, so whatever ShowTablePage does not overwrite keeps what the grid
  // showed.
  TableText table = TableFromGrid(StringGrid1);
  for (int page = 0; page < ox::protocol::kTablePages; ++page) {
    const std::uint8_t number = std::uint8_t(page);
    // A failed send returns with the busy state and disabled controls still on, as in PutTable.
    if (!Link.SendCommand(cmd::kGetPage, &number, 1)) return;
    Link.ReplyWait(false);
    // Without a reply the buffer still holds the previous page's bytes, as the unit's
    // own tools show them.
    ShowTablePage(page, Link.page.data(), sep, table);
    // The grid is refreshed after every page, so the table fills in page by page while the reads
    // go on.
    TableToGrid(StringGrid1, table);
    WaitPumping(100);
  }
  ShowBusy(false);
  EnabledAll(true);
}

// Clears only the grid; nothing goes to the unit until SetData.
void TfmMain::sButton4Click() {
  TableText t;
  EmptyTable(t);
  TableToGrid(StringGrid1, t);
}

// Needs a reading in edTempADC (from Read ADC); a text that is no number ends the click with
// nothing changed.
void TfmMain::sButton1Click() {
  const char sep = DecimalSeparator();
  auto r0 = ParseNumber(edTempADC->text().toStdString(), sep);
  if (!r0) return;
  TableText t = TableFromGrid(StringGrid1);
  if (!CalculateTable(edTemp->value(), *r0, sep, t)) return;
  TableToGrid(StringGrid1, t);
  // A calculated table is sent at once, together with the constants, through SetData.
  btSetCalibrDataClick();
}

void TfmMain::sButton3Click() {
  if (!OpenLinkIfNeeded()) return;
  ox::protocol::TMeasData m;
  if (!Link.WaitMeasurement(&m)) return;
  // The reading's R field is the value the table calculation starts from.
  ShowNumber(edTempADC, Text(FormatSingle(m.R, DecimalSeparator())));
}

void TfmMain::CopytoClipboard1Click() {
  QApplication::clipboard()->setText(Text(TableClipboardText(TableFromGrid(StringGrid1))));
}

// ---- pressure ----

void TfmMain::btReadADC1Click() {
  // The Tag of the button pressed chooses which ADC edit gets the result.
  const QObject* source = sender();
  const int tag = source ? source->property("Tag").toInt() : 0;
  // The calibration read comes first, so the edits hold the unit's current constants before two of
  // them are replaced.
  btGetCalibrDataClick();
  ox::clock().SleepMs(200);
  // With slope 1 and intercept 0 the unit reports its raw pressure code.
  ShowNumber(ConstEdits[kConstPslope], "1");
  ShowNumber(ConstEdits[kConstPinter], "0");
  // Sends all constants with slope 1 and intercept 0, and the table after them; the unit keeps
  // this scaling until Calculate writes a fit.
  btSetCalibrDataClick();
  ox::clock().SleepMs(200);
  // A link that closed during the steps above ends the read with no value shown.
  if (!Link.IsOpen()) return;
  // The first record may still carry the old scaling.
  ox::protocol::TMeasData m;
  if (!Link.WaitMeasurement(&m) || !Link.WaitMeasurement(&m)) return;
  ShowNumber(tag == 0 ? edADC1 : edADC2, Text(FormatSingle(m.P, DecimalSeparator())));
}

// Reads the calibration again, so the write after the fit sends the unit's other constants
// unchanged.
void TfmMain::sButton2Click() {
  btGetCalibrDataClick();
  ox::clock().SleepMs(200);
  const char sep = DecimalSeparator();
  auto a = ParseNumber(edADC1->text().toStdString(), sep);
  auto b = ParseNumber(edADC2->text().toStdString(), sep);
  // Both ADC edits must hold numbers, as left by the two ReadADC buttons; otherwise nothing is
  // calculated or sent.
  if (!a || !b) return;
  auto fit = CalculatePressure(*a, *b, edPress1->value(), edPress2->value());
  // When the fit cannot be made, the edits and the unit stay as they were.
  if (!fit) return;
  ShowNumber(ConstEdits[kConstPslope], Text(FormatNumber(fit->slope, sep)));
  ShowNumber(ConstEdits[kConstPinter], Text(FormatNumber(fit->intercept, sep)));
  // The slope and intercept shown above go to the unit with the other constants and the table.
  btSetCalibrDataClick();
}
