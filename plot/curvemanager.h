// The plot's curve manager window (list, edits, delete/join/sort, A*X+B, copy, file, statistics)
// and its scaling dialog. It knows nothing of the plot widget: it works on a curve list and reports
// changes through OnChange.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

#include "plot/curve.h"
#include "plot/plotdialogs.h"
#include "plot/plotjob.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QFrame;

namespace ox::plot {

class TColorRows;

class TShiftForm : public QDialog {
  Q_OBJECT
 public:
  explicit TShiftForm(QWidget* parent = nullptr);
  QFrame* Panel;
  QLineEdit *edMX, *edSX, *edMY, *edSY;
  QLabel *Label1, *Label2;
  QPushButton *btOk, *btClose;
  // Asked before the dialog closes (buttons, Esc, window frame); false keeps it open.
  std::function<bool()> OnCloseQuery;
  void btClick(QPushButton* sender);
  void reject() override;

 private:
  bool TryClose();
};

class TCustomCurveManager : public QDialog {
  Q_OBJECT
 public:
  explicit TCustomCurveManager(QWidget* parent = nullptr);
  ~TCustomCurveManager() override;

  TShiftForm* ShiftForm = nullptr;
  QLabel *lbName, *lbRadius, *lbWidth;
  QPushButton *btClose, *btDelete, *btJoin, *btSortX, *btSortY, *btScaling, *btAVAR, *btMath,
      *btACORR, *btCopy, *btCopyAs, *btSaveFile, *btOpenFile;
  QFrame* Panel;
  QListWidget* ListBox;
  QLineEdit *edName, *edRadius, *edWidth;
  TColorRows* ColorRows;
  // Copy as Text, AVAR and AutoCORR run here, on copies of the selected curves; while one runs,
  // the buttons that start one are off. Closing the window ends it.
  TPlotJob* Job;
  TProgressForm* ProgressForm = nullptr;  // shown while a job runs
  std::function<void(QObject* sender)> OnChange;
  int32_t CurrentCurve = 0;
  TCurveBlock CurveBlock;
  uint8_t Opacity = 200;

  void SetOpacity(uint8_t v);
  void SetCurveBlock(const TCurveBlock& b) { CurveBlock = b; }

  void FormShow();
  void ListBoxClick(QPoint pos);
  void ColorChange(TColor ColorChoose);
  void edExit(int tag);
  void ItemListBoxChecked(bool enabled);
  void DeleteClick();
  void JoinClick();
  void SortClick(int tag);
  void ScalingClick();
  bool ScalingCloseQuery();
  void btCopyClick(int tag);
  void SaveFile();
  void OpenFile();
  void MathClick(int tag);
  // Selected rows in list order.
  std::vector<int> SelectedRows() const;
  int FirstSelected() const;

 protected:
  void done(int result) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Changed();
  void RunJob(TPlotJob::Body body);
  void JobEnded();
  void AddResultCurve(const TCurve& src, const std::u16string& name, const std::vector<TMyPoint>& pts);
};

}  // namespace ox::plot
