// Page 2 of the wizard ("Step2>Config Quendel"): the unit's option byte, limits and step sizes,
// the two factory presets, and the save and reboot commands (page 3 repeats their buttons). A
// view of the unit document: it shows the options and limits, and each edit goes back into the
// document when it is made; a limit whose text is no number is refused where it was typed.
#pragma once

#include <QList>
#include <QWidget>

#include <cstdint>

#include "app/core/fields.h"

class PageHost;
class QCheckBox;
class QLineEdit;
class QPushButton;

class TSettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit TSettingsPage(PageHost& host);

  // The controls of this page that EnabledAll switches.
  QList<QWidget*> CommandControls() const;
  // Shows the document's option byte, its limits, or both.
  void ShowOptions();
  void ShowLimits();
  void ShowDocument();
  // Takes a limit's text into the document, or refuses it (the box, and the document's value
  // shown again); texts that did not change since they were shown are left alone. True when the
  // document holds what the edit shows.
  bool CommitLimit(int index);

  QCheckBox* cbPTSHOW = nullptr;
  QCheckBox* cbHEATER = nullptr;
  QCheckBox* cbSHOWBATT = nullptr;
  QCheckBox* cbCH1DSBL = nullptr;
  QCheckBox* cbCH2DSBL = nullptr;
  QLineEdit* LimitEdits[ox::app::kLimitCount] = {};  // page order: edCH1MAXU .. edHEATERSTEP
  QPushButton* btGetData = nullptr;
  QPushButton* btSetData = nullptr;
  QPushButton* btSaveEEPROM = nullptr;
  QPushButton* btReboot = nullptr;
  QPushButton* btVIDERO = nullptr;
  QPushButton* btVUD = nullptr;

 public slots:
  void btGetDataClick();     // also run by Next into page 2
  void btSetDataClick();     // also run when a preference file is restored
  void btSaveEEPROMClick();  // both "SaveEEPROM" buttons
  void btRebootClick();      // both "Reboot" buttons
  void btVIDEROClick();
  void btVUDClick();

 private:
  QCheckBox* Box(int index) const;
  void ApplyPreset(const ox::app::Preset& preset);
  void ShowLimit(int index, const QString& text);
  void OptionToggled(int index, bool on);

  PageHost& host_;
  QString shown_[ox::app::kLimitCount];  // each limit's text as the page last showed or took it
  bool showing_ = false;                 // the page itself is setting its controls
};
