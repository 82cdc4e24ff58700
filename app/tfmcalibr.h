// Calibration window: meter interface, address and number of points, the sweep's Start/Stop,
// post-processing and the fit errors. The sweep and the fits come with the calibration tools.
#pragma once

#include <QWidget>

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
  explicit TfmCalibr(QWidget* parent = nullptr);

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
  void cbInterfaceChange(int index);
};
