// The plot's curve manager window (list, edits, delete/join/sort, A*X+B, copy, file, statistics),
// its scaling dialog and the progress window shared with the plot's text paste.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

#include "plot/curve.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QFrame;

namespace ox::plot {

class TColorRows;

// Messages and file dialogs of the plot windows go through these, so tests can answer them.
struct TPlotDialogs {
  static std::function<void(QWidget* parent, const QString& title, const QString& text)> Message;
  // save: true for the save dialog. Returns the chosen path, empty when cancelled.
  static std::function<QString(QWidget* parent, bool save)> FileName;
};

// Frameless, always-on-top 250 x 17 gauge with the percentage as text.
class TProgressForm : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressForm(uint8_t opacity, QWidget* parent = nullptr);
  void Start();
  // Sets the percentage and lets the user interface run (when the figure changes).
  void SetProgress(int percent);
  QProgressBar* ProgressBar;

 private:
  int FLast = -1;
  unsigned FCalls = 0;
};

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
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Changed();
  void AddResultCurve(const TCurve& src, const std::u16string& name, const std::vector<TMyPoint>& pts);
};

}  // namespace ox::plot
