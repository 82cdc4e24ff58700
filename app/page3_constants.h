// Page 3 of the wizard ("Step3>Calibration"): the calibration constants on five inner pages, the
// buttons that start a meter calibration, the two-point pressure calibration and the temperature
// table, which travels with every constants read and write.
#pragma once

#include <QList>
#include <QWidget>

#include <cstdint>

#include "app/core/fields.h"
#include "app/core/preffile.h"
#include "protocol/records.h"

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
  // The option byte decides which inner pages are shown; the constants fill the 22 edits.
  void ShowOptions(std::uint8_t options);
  void ShowConstants(const ox::protocol::TEEConstThread& constants);
  // Next makes the first inner page active.
  void ShowFirstInnerPage();
  // What the page shows, as a preference file holds it (constants and table), and back.
  void ReadText(ox::app::PrefText& text) const;
  void ShowText(const ox::app::PrefText& text);

  // Reads the six table pages into the grid / writes the grid as six table pages, in the busy
  // state. A stop part-way leaves the busy state on.
  void GetTable();
  void PutTable();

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
  void btSetCalibrDataClick();  // also run after a calculation and a restored preference file
  void CalibrationClick();      // the five calibration buttons
  void btReadADC1Click();       // both pressure "ReadADC" buttons
  void sButton2Click();         // pressure "Calculate"
  void sButton3Click();         // temperature "Read ADC"
  void sButton1Click();         // "Calculate Table"
  void sButton4Click();         // "Empty Table"
  void CopytoClipboard1Click();

 private:
  PageHost& host_;
};
