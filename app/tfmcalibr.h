// Calibration window: meter interface, address and number of points, the sweep's Start/Stop,
// post-processing and the fit errors. The sweep and the fits come with the calibration tools;
// until then Calibration only takes note of the kind.
#pragma once

#include <QWidget>

#include "app/settings.h"
#include "platform/context.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

class TfmCalibr : public QWidget {
  Q_OBJECT

 public:
  explicit TfmCalibr(const ox::Context& ctx, QWidget* parent = nullptr);

  // The meter settings Preferences.ini keeps, into the window (an interface index out of range
  // is taken as the nearest one) and out of it.
  void ApplySettings(const CalibrSettings& settings);
  CalibrSettings Settings() const;

  // The calibration kind, copied from the calibration page's button: 0 channel 1 U, 1 channel 1
  // I, 2 channel 2 U, 3 channel 2 I, 4 heater.
  int Tag = 0;

  QGroupBox* sGroupBox1 = nullptr;
  QLabel* sLabel3 = nullptr;
  QComboBox* cbInterface = nullptr;
  QLabel* sLabel1 = nullptr;
  QLineEdit* edCOM = nullptr;
  QLabel* sLabel2 = nullptr;
  QSpinBox* edPoints = nullptr;
  QPushButton* btStartStop = nullptr;
  QProgressBar* sGauge1 = nullptr;
  QGroupBox* sGroupBox2 = nullptr;
  QSpinBox* edPercent = nullptr;
  QLabel* sLabel5 = nullptr;
  QPushButton* btDelete = nullptr;
  QPushButton* btCalculate = nullptr;
  QGroupBox* sGroupBox3 = nullptr;
  QLabel* lbDAC = nullptr;
  QLabel* lbADC = nullptr;
  QPushButton* btClose = nullptr;
  QTimer* CalculateTimer = nullptr;

 public slots:
  // The calibration page's five buttons: start a calibration of the kind `tag`.
  void Calibration(int tag);
  void cbInterfaceChange(int index);

 private:
  ox::Context ctx_;
};
