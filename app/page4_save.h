// Page 4 of the wizard ("Step4>Save") and the preference files: "Save Data" writes what pages 2
// and 3 show as a ".pref" file; restoring a ".pref" or ".bbc" file (page 1's buttons, from the PC
// or from the maker's web server) fills those pages and sends them to the unit; "Send file of
// calibration to the ftp server" uploads the present preferences to the maker's FTP server.
#pragma once

#include <QWidget>

#include <ctime>
#include <functional>
#include <string>

#include "app/core/preffile.h"

class PageHost;
class QPushButton;
class TConstantsPage;
class TSettingsPage;
class TWelcomePage;
class TfmCalibrChoose;

class TSavePage : public QWidget {
  Q_OBJECT

 public:
  // The pages whose content the files hold, and the one whose report names the unit (its
  // "Restore preferences" button is handled here).
  TSavePage(PageHost& host, TWelcomePage& welcome, TSettingsPage& settings, TConstantsPage& constants);

  // Writes what the pages show as a ".pref" file; false (after a box) when nothing was written.
  bool SavePrefFile(const QString& fileName);
  // The chooser of a server file (the program's one fmCalibrChoose). Without one the page makes
  // its own on first use.
  void SetChooser(TfmCalibrChoose* chooser) { chooser_ = chooser; }
  // The local time that names an upload; the system's by default (tests fix it).
  void SetLocalTime(std::function<std::tm()> now) { local_time_ = std::move(now); }

  QPushButton* sButton5 = nullptr;  // "Save Data"
  QPushButton* sButton6 = nullptr;  // upload to the maker's server

 public slots:
  void sButton5Click();
  // Stores the present preferences on the FTP server as SERIAL_yyyy_mm_dd_hh_mm.pref.
  void sButton6Click();
  // "Restore preferences" (page 1): one of the unit's files on the web server, chosen from the
  // listing, into the pages and the unit.
  void btOpenClick();
  // Reads a ".pref" or ".bbc" file into the pages and sends it to the unit.
  void OpenFile(const QString& fileName);

 private:
  bool WritePref(const std::string& path, const QString& shown_name);
  // `path` in the file system's own bytes: a server's name needs no round trip through text.
  void OpenFileAs(const std::string& path, ox::app::PrefKind kind);
  void Upload();
  void Restore();

  PageHost& host_;
  TWelcomePage& welcome_;
  TSettingsPage& settings_;
  TConstantsPage& constants_;
  TfmCalibrChoose* chooser_ = nullptr;
  std::function<std::tm()> local_time_;
  bool sending_ = false;
};
