// The wizard's main window: four steps in a page control, Next and Close, the busy indicator,
// the start timer that runs discovery, and the switch over every command control.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "protocol/link.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

class TfmMain : public QWidget, public ox::protocol::RecordSink {
  Q_OBJECT

 public:
  explicit TfmMain(QWidget* parent = nullptr);
  ~TfmMain() override;

  // Enables or disables every command control of the wizard (pages 2-4 found by name).
  void EnabledAll(bool enabled);
  // Device discovery: lists the bridges, opens the unit, reads both firmware versions.
  void ReEnumerate();
  // The unit's serial number as discovery reported it in lbCount.
  QString SerialNumber() const;

  // The unit link and the records the waits leave for the pages. Errors go to `LinkUi`.
  ox::protocol::UnitLink Link;
  // Replaces the error box (tests record boxes; picture runs print them). Not owned.
  void SetLinkUi(ox::protocol::LinkUi* ui);
  // The names EnabledAll switches, in its order.
  static const char* const kEnabledAllNames[];

  // ---- page 1 and the frame ----
  QTabWidget* sPageControl1 = nullptr;
  QWidget* sTabSheet1 = nullptr;
  QWidget* sTabSheet2 = nullptr;
  QWidget* sTabSheet3 = nullptr;
  QWidget* sTabSheet4 = nullptr;
  QLabel* lbWelcome = nullptr;
  QLabel* lbCount = nullptr;
  QPushButton* btReEnumerate = nullptr;
  QPushButton* btUpdate = nullptr;
  QPushButton* btUpdatePC = nullptr;
  QPushButton* btOpen = nullptr;
  QPushButton* btOpenPC = nullptr;
  QPushButton* btFTDI = nullptr;
  QPushButton* btNext = nullptr;
  QPushButton* btClose = nullptr;
  QProgressBar* sProgressBar1 = nullptr;
  QTimer* tStartTimer = nullptr;
  QTimer* TimerEEPROM = nullptr;

  bool FirstStart = true;

 signals:
  // The main window has closed: the program ends.
  void Closed();

 public slots:
  void tStartTimerTimer();
  void btNextClick();
  void btCloseClick();
  void btReEnumerateClick();
  void btUpdateClick();
  void btFTDIClick();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void BuildFrame();
  void BuildPage1();
  void FormCreate();
  void ReadSettings();
  void WriteSettings();
  QString FetchAvailableVersion();

  std::unique_ptr<ox::protocol::LinkUi> own_ui_;
  bool discovering_ = false;

  // ---- pages 2-4: owned by page2_settings.cpp, page3_calibration.cpp, page4_files.cpp ----
 public:
  // Create each page's controls on sTabSheet2..4 (called once, before FormCreate).
  void BuildPage2();
  void BuildPage3();
  void BuildPage4();
  // RecordSink: the reply wait hands each record here after storing it in Link.
  void OnOptions(std::uint8_t options) override;
  void OnLimits(const ox::protocol::TLimitsData& limits) override;
  void OnConstants(const ox::protocol::TEEConstThread& constants) override;
  void OnPage(const std::uint8_t* page) override;

  // Page 2: options, limits, presets.
  class QCheckBox* cbPTSHOW = nullptr;
  class QCheckBox* cbHEATER = nullptr;
  class QCheckBox* cbSHOWBATT = nullptr;
  class QCheckBox* cbCH1DSBL = nullptr;
  class QCheckBox* cbCH2DSBL = nullptr;
  class QLineEdit* LimitEdits[13] = {};  // page order: edCH1MAXU .. edHEATERSTEP
  QPushButton* btGetData = nullptr;
  QPushButton* btSetData = nullptr;
  QPushButton* btSaveEEPROM = nullptr;
  QPushButton* btReboot = nullptr;
  QPushButton* btVIDERO = nullptr;
  QPushButton* btVUD = nullptr;

  // Page 3: constants on five inner pages, pressure and the temperature table.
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
  class QLineEdit* ConstEdits[22] = {};  // page order: edUslope1 .. edPinter
  QPushButton* btCal1U = nullptr;
  QPushButton* btCal1I = nullptr;
  QPushButton* btCal2U = nullptr;
  QPushButton* btCal2I = nullptr;
  QPushButton* btCalHeat = nullptr;
  class QSpinBox* edPress1 = nullptr;
  class QSpinBox* edPress2 = nullptr;
  class QLineEdit* edADC1 = nullptr;
  class QLineEdit* edADC2 = nullptr;
  QPushButton* btReadADC1 = nullptr;
  QPushButton* btReadADC2 = nullptr;
  QPushButton* sButton2 = nullptr;  // "Calculate"
  class QDoubleSpinBox* edTemp = nullptr;
  class QLineEdit* edTempADC = nullptr;
  QPushButton* sButton3 = nullptr;  // "Read ADC"
  QPushButton* sButton1 = nullptr;  // "Calculate Table"
  QPushButton* sButton4 = nullptr;  // "Empty Table"
  class QTableWidget* StringGrid1 = nullptr;
  class QMenu* PopupMenu1 = nullptr;
  class QAction* CopytoClipboard1 = nullptr;

  // Page 4.
  QPushButton* sButton5 = nullptr;  // "Save Data"
  QPushButton* sButton6 = nullptr;  // upload to the maker's server

  // Where the pages' own boxes go (conversion and file errors); nullptr: a message box.
  ox::protocol::LinkUi* PageUi = nullptr;

  // Reads the six table pages into the grid / writes the grid as six table pages.
  void GetTable();
  void PutTable();
  // Reads a ".pref" or ".bbc" file into the pages and sends it to the unit.
  void OpenFile(const QString& fileName);
  // Writes what the pages show as a ".pref" file; false (after a box) when nothing was written.
  bool SavePrefFile(const QString& fileName);
  // The user's decimal separator, as numbers are shown and read.
  static char DecimalSeparator();
  // Puts a number into an edit showing its first digits (long values overflow narrow edits).
  static void ShowNumber(QLineEdit* edit, const QString& text);

 public slots:
  void btGetDataClick();        // page 2 "GetData", also run by Next into page 2
  void btSetDataClick();
  void btSaveEEPROMClick();     // both "SaveEEPROM" buttons
  void TimerEEPROMTimer();
  void btRebootClick();         // both "Reboot" buttons
  void btVIDEROClick();
  void btVUDClick();
  void btGetCalibrDataClick();  // page 3 "GetData", also run by Next into page 3
  void btSetCalibrDataClick();
  void CalibrationClick();      // the five calibration buttons
  void btReadADC1Click();       // both pressure "ReadADC" buttons
  void sButton2Click();         // pressure "Calculate"
  void sButton3Click();         // temperature "Read ADC"
  void sButton1Click();         // "Calculate Table"
  void sButton4Click();         // "Empty Table"
  void CopytoClipboard1Click();
  void btOpenPCClick();         // page 1 "Restore preferences from PC"
  void sButton5Click();         // page 4 "Save Data"

 private:
  // Opens the unit by its description when the link is closed; false when it stays closed.
  bool OpenLinkIfNeeded();
  void ShowBusy(bool busy);
  // Waits on the process clock while the window keeps processing its messages.
  void WaitPumping(double ms);
  void ShowPageError(const QString& text);
  // ---- end of pages 2-4 ----
};
