// Page 4 of the wizard ("Step4>Save"): "Save Data" writes the unit document as a ".pref" file;
// "Send file of calibration to the ftp server" uploads it to the maker's FTP server.
#pragma once

#include <QWidget>

#include <ctime>
#include <functional>
#include <string>

class PageHost;
class QPushButton;
class TWelcomePage;
class TfmCalibrChoose;

class TSavePage : public QWidget {
  Q_OBJECT

 public:
  // The page whose report names the unit.
  TSavePage(PageHost& host, TWelcomePage& welcome);

  // The controls of this page that a unit operation disables.
  QList<QWidget*> CommandControls() const;
  // Writes the document as a ".pref" file; false (after a box) when nothing was written.
  bool SavePrefFile(const QString& fileName);
  // The chooser of a server file is page 1's, whose "Restore preferences" uses it.
  void SetChooser(TfmCalibrChoose* chooser);
  // The local time that names an upload; the system's by default (tests fix it).
  void SetLocalTime(std::function<std::tm()> now) { local_time_ = std::move(now); }

  QPushButton* sButton5 = nullptr;  // "Save Data"
  QPushButton* sButton6 = nullptr;  // upload to the maker's server

 public slots:
  void sButton5Click();
  // Stores the present preferences on the FTP server as SERIAL_yyyy_mm_dd_hh_mm.pref.
  void sButton6Click();

 private:
  bool WritePref(const std::string& path, const QString& shown_name);

  PageHost& host_;
  TWelcomePage& welcome_;
  std::function<std::tm()> local_time_;
};
