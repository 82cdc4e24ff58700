// Chooser of a calibration file on the server: a list and Ok / Cancel. Result() is the lowest
// selected row after Ok, or -1.
#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

class TfmCalibrChoose : public QDialog {
  Q_OBJECT

 public:
  explicit TfmCalibrChoose(QWidget* parent = nullptr);
  int Result() const { return result_; }

  QListWidget* sListBox = nullptr;
  QPushButton* btOk = nullptr;
  QPushButton* btCancel = nullptr;

 public slots:
  void btOkClick();
  void btCancelClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int result_ = -1;
};
