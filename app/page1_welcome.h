// Page 1 of the wizard ("Step1>Welcome"): the welcome text, the discovery report, and the buttons
// that check the connections, start a firmware update, restore preferences and open the base
// configuration window. Discovery finds exactly one unit, opens it and reads both firmware
// versions; it tells the main window whether Next may be pressed.
#pragma once

#include <QList>
#include <QWidget>

class PageHost;
class QLabel;
class QPushButton;

class TWelcomePage : public QWidget {
  Q_OBJECT

 public:
  explicit TWelcomePage(PageHost& host);

  // The controls of this page that EnabledAll switches.
  QList<QWidget*> CommandControls() const;
  // Device discovery: lists the bridges, opens the unit, reads both firmware versions.
  void ReEnumerate();
  // The unit's serial number as discovery reported it in lbCount.
  QString SerialNumber() const;

  QLabel* lbWelcome = nullptr;
  QLabel* lbCount = nullptr;
  QPushButton* btReEnumerate = nullptr;
  QPushButton* btUpdate = nullptr;
  QPushButton* btUpdatePC = nullptr;
  QPushButton* btOpen = nullptr;
  QPushButton* btOpenPC = nullptr;
  QPushButton* btFTDI = nullptr;

 signals:
  // Discovery has begun (false) or has found and opened the one unit (true): Next follows it.
  void UnitReady(bool ready);
  // "Update Firmware" (tag 0) or "Update Firmware from PC" (tag 1).
  void UpdateFirmware(int tag);
  // "Base configuration & test".
  void OpenBaseConfiguration();
  // A preference file chosen with "Restore preferences from PC".
  void RestoreFile(const QString& fileName);

 public slots:
  void btReEnumerateClick();
  void btUpdateClick();  // both update buttons
  void btOpenPCClick();
  void btFTDIClick();

 private:
  QString FetchAvailableVersion();

  PageHost& host_;
  bool discovering_ = false;
};
