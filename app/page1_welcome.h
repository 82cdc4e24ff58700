// Page 1 of the wizard ("Step1>Welcome"): the welcome text, the discovery report, and the buttons
// that check the connections, start a firmware update, restore preferences and open the base
// configuration window. Discovery finds exactly one unit, opens it and reads both firmware
// versions; it tells the main window whether Next may be pressed. A restore reads a ".pref" or
// ".bbc" file (from the PC, or one of the unit's files on the maker's web server) into the unit
// document, shows it and sends it to the unit.
#pragma once

#include <QList>
#include <QWidget>

#include <string>
#include <utility>

#include "app/core/preffile.h"
#include "platform/context.h"

class PageHost;
class QLabel;
class QPushButton;
class TfmCalibrChoose;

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
  // The chooser of a server file (the program's one fmCalibrChoose). Without one the page makes
  // its own on first use.
  void SetChooser(TfmCalibrChoose* chooser) { chooser_ = chooser; }
  // The unit discovery opens when several are on the bus (Preferences --device): a serial
  // number, "#N" or "usb:..." as the command line takes them. Empty: exactly one unit, as ever.
  void SetUnitSelector(std::string selector) { selector_ = std::move(selector); }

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

 public slots:
  void btReEnumerateClick();
  void btUpdateClick();  // both update buttons
  // "Restore preferences": one of the unit's files on the web server, chosen from the listing.
  void btOpenClick();
  void btOpenPCClick();
  void btFTDIClick();
  // Reads a ".pref" or ".bbc" file into the document and sends it to the unit.
  void OpenFile(const QString& fileName);

 private:
  static QString FetchAvailableVersion(const ox::Context& context, const std::string& base,
                                       const std::string& agent);
  // After the listing came: the chooser, then the chosen file's download and restore.
  void ChooseAndDownload(const std::string& base, const std::vector<std::string>& names);
  // `path` in the file system's own bytes: a server's name needs no round trip through text.
  void OpenFileAs(const std::string& path, ox::app::PrefKind kind);

  PageHost& host_;
  TfmCalibrChoose* chooser_ = nullptr;
  std::string selector_;
  // The serial number of the unit discovery last opened: the document's parts read from a unit
  // are that unit's.
  std::string opened_serial_;
};
