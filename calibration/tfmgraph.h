// Graph window of a calibration: the plot and a status bar. It only draws the sweep (the model
// is the calibration core's), and refuses to close until the calibration window lets it
// (CanClosed).
#pragma once

#include <QWidget>

#include "calibration/core/sweepmodel.h"

class QStatusBar;
class QLabel;
namespace ox::plot {
class TPole;
}

class TfmGraph : public QWidget {
  Q_OBJECT

 public:
  explicit TfmGraph(QWidget* parent = nullptr);

  ox::plot::TPole* Pole1 = nullptr;
  QStatusBar* sStatusBar1 = nullptr;
  QLabel* Panels[4] = {};
  bool CanClosed = false;

  // A new sweep: the plot cleared, the DAC curve (green, "X=DAC Y=HP") and the ADC curve (blue,
  // "X=ADC Y=HP") added empty, and the view around (x0, y0) down to (-2, ymin).
  void BeginSweep(double x0, double y0, double ymin);
  // The sweep's newest point, drawn on both curves.
  void AddSweepPoint(const ox::calibration::CalPoint& dac, const ox::calibration::CalPoint& adc);
  // Both curves drawn anew from the sweep (after Delete).
  void ShowSweep(const ox::calibration::SweepModel& sweep);
  // The status bar's last readings.
  void ShowReadings(const QString& adc, const QString& dac, const QString& meter);

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormCloseQuery
};
