// Page 2 of the wizard ("Step2>Config Quendel"): the unit's option byte, limits and step sizes,
// the two factory presets, and the save and reboot commands (page 3 repeats their buttons).
#pragma once

#include <QList>
#include <QWidget>

#include <cstdint>

#include "app/core/fields.h"
#include "app/core/preffile.h"
#include "protocol/records.h"

class PageHost;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;

class TSettingsPage : public QWidget {
  Q_OBJECT

 public:
  explicit TSettingsPage(PageHost& host);

  // The controls of this page that EnabledAll switches.
  QList<QWidget*> CommandControls() const;
  // The option byte and the limits as the reply wait delivers them.
  void ShowOptions(std::uint8_t options);
  void ShowLimits(const ox::protocol::TLimitsData& limits);
  // What the page shows, as a preference file holds it (options and limits), and back.
  void ReadText(ox::app::PrefText& text) const;
  void ShowText(const ox::app::PrefText& text);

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
  QTimer* TimerEEPROM = nullptr;

 public slots:
  void btGetDataClick();     // also run by Next into page 2
  void btSetDataClick();     // also run when a preference file is restored
  void btSaveEEPROMClick();  // both "SaveEEPROM" buttons
  void TimerEEPROMTimer();
  void btRebootClick();      // both "Reboot" buttons
  void btVIDEROClick();
  void btVUDClick();

 private:
  QCheckBox* Box(int index) const;
  void ApplyPreset(const ox::app::Preset& preset);

  PageHost& host_;
};
