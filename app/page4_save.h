// Page 4 of the wizard ("Step4>Save") and the preference files: "Save Data" writes what pages 2
// and 3 show as a ".pref" file; restoring a ".pref" or ".bbc" file (page 1's button) fills those
// pages and sends them to the unit.
#pragma once

#include <QWidget>

class PageHost;
class QPushButton;
class TConstantsPage;
class TSettingsPage;
class TWelcomePage;

class TSavePage : public QWidget {
  Q_OBJECT

 public:
  // The pages whose content the files hold, and the one whose report names the unit.
  TSavePage(PageHost& host, TWelcomePage& welcome, TSettingsPage& settings, TConstantsPage& constants);

  // Writes what the pages show as a ".pref" file; false (after a box) when nothing was written.
  bool SavePrefFile(const QString& fileName);

  QPushButton* sButton5 = nullptr;  // "Save Data"
  QPushButton* sButton6 = nullptr;  // upload to the maker's server

 public slots:
  void sButton5Click();
  // Reads a ".pref" or ".bbc" file into the pages and sends it to the unit.
  void OpenFile(const QString& fileName);

 private:
  PageHost& host_;
  TWelcomePage& welcome_;
  TSettingsPage& settings_;
  TConstantsPage& constants_;
};
