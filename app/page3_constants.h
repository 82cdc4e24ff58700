// Page 3 of the wizard ("Step3>Calibration"): the calibration constants on five inner pages, the
// buttons that start a meter calibration, the two-point pressure calibration and the temperature
// table, which travels with every constants read and write. A view of the unit document: it
// shows the constants, the pressure pair and the table, and each edit goes back into the
// document when it is made; a text that is no number is refused where it was typed (the field
// shows the document's value again).
#pragma once

#include <QList>
#include <QWidget>

#include <cstdint>

#include "app/core/fields.h"
#include "app/core/prefdoc.h"
#include "app/core/tables.h"

namespace ox::ui {
struct UnitJob;
}

class PageHost;
class QAction;
class QDoubleSpinBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

class TConstantsPage : public QWidget {
  Q_OBJECT

 public:
  explicit TConstantsPage(PageHost& host);

  // The controls of this page that EnabledAll switches.
  QList<QWidget*> CommandControls() const;
  // The option byte the unit reports decides which inner pages are shown.
  void ShowOptions();
  // Shows the document's constants; its pressure pair and table; everything.
  void ShowConstants();
  void ShowPressure();
  void ShowTable();
  void ShowDocument();
  // Next makes the first inner page active.
  void ShowFirstInnerPage();
  // Takes the texts of the constants that changed since they were shown into the document, or
  // shows the document's value again where a text is no number.
  void CommitConstants();

  // Reads the six table pages into the document, the grid following page by page, as a unit
  // operation.
  void GetTable();

  QPushButton* btGetCalibrData = nullptr;
  QPushButton* btSetCalibrData = nullptr;
  QPushButton* btSaveEEPROM2 = nullptr;
  QPushButton* btReboot2 = nullptr;
  QTabWidget* sPageControl2 = nullptr;
  QWidget* tsChannel1 = nullptr;
  QWidget* tsChannel2 = nullptr;
  QWidget* tsHeater = nullptr;
  QWidget* tsPressure = nullptr;
  QWidget* tsTemperature = nullptr;
  QLineEdit* ConstEdits[ox::app::kConstCount] = {};  // page order: edUslope1 .. edPinter
  QPushButton* btCal1U = nullptr;
  QPushButton* btCal1I = nullptr;
  QPushButton* btCal2U = nullptr;
  QPushButton* btCal2I = nullptr;
  QPushButton* btCalHeat = nullptr;
  QSpinBox* edPress1 = nullptr;
  QSpinBox* edPress2 = nullptr;
  QLineEdit* edADC1 = nullptr;
  QLineEdit* edADC2 = nullptr;
  QPushButton* btReadADC1 = nullptr;
  QPushButton* btReadADC2 = nullptr;
  QPushButton* sButton2 = nullptr;  // "Calculate"
  QDoubleSpinBox* edTemp = nullptr;
  QLineEdit* edTempADC = nullptr;
  QPushButton* sButton3 = nullptr;  // "Read ADC"
  QPushButton* sButton1 = nullptr;  // "Calculate Table"
  QPushButton* sButton4 = nullptr;  // "Empty Table"
  QTableWidget* StringGrid1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* CopytoClipboard1 = nullptr;

 signals:
  // One of the five calibration buttons, with its Tag: 0 channel 1 U, 1 channel 1 I,
  // 2 channel 2 U, 3 channel 2 I, 4 heater.
  void CalibrationRequested(int tag);

 public slots:
  void btGetCalibrDataClick();  // also run by Next into page 3
  void btSetCalibrDataClick();  // also run after a calculation
  void CalibrationClick();      // the five calibration buttons
  void btReadADC1Click();       // both pressure "ReadADC" buttons
  void sButton2Click();         // pressure "Calculate"
  void sButton3Click();         // temperature "Read ADC"
  void sButton1Click();         // "Calculate Table"
  void sButton4Click();         // "Empty Table"
  void CopytoClipboard1Click();

 private:
  bool CommitConstant(int index);
  void CellChanged(int row, int column);
  void ShowConstant(int index, const QString& text);
  void ShowCell(int row, int column, const QString& text);
  // Puts a table computed as text into the document and shows those texts; false (nothing
  // changed) when a cell is not a value the document can hold.
  bool TakeTable(const ox::app::TableText& table);
  // The calibration read of GetData as an operation's body: false when it stopped.
  bool ReadCalibrationJob(ox::ui::UnitJob& job);
  bool ReadTableJob(ox::ui::UnitJob& job);

  PageHost& host_;
  QString shown_[ox::app::kConstCount];  // each constant's text as the page last showed or took it
  bool showing_ = false;                 // the page itself is setting its controls
};
