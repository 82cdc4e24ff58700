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

 public slots:
  void btGetDataClick();        // page 2 "GetData", also run by Next into page 2
  void btGetCalibrDataClick();  // page 3 "GetData", also run by Next into page 3
  void btOpenPCClick();         // page 1 "Restore preferences from PC"
  void sButton5Click();         // page 4 "Save Data"
  // ---- end of pages 2-4 ----
};
