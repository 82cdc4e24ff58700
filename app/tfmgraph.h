// Graph window of a calibration: the plot and a status bar. It refuses to close until the
// calibration window lets it (CanClosed).
#pragma once

#include <QWidget>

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

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormCloseQuery
};
