// What the plot and its curve manager share, so neither includes the other's window: the
// clipboard format of the curve records, the hooks for messages and file dialogs, and the
// progress window of long copies and pastes.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "plot/curve.h"

class QProgressBar;

namespace ox::plot {

// The clipboard MIME type of "Zava2V Data" (TPole::CF_MYFORMAT).
QString CurveClipFormat();
// Puts the records of the given curves on the clipboard under that format.
void CopyCurveRecords(const std::vector<const TCurve*>& curves);

// Messages and file dialogs of the plot windows go through these, so tests can answer them.
struct TPlotDialogs {
  static std::function<void(QWidget* parent, const QString& title, const QString& text)> Message;
  // save: true for the save dialog. Returns the chosen path, empty when cancelled.
  static std::function<QString(QWidget* parent, bool save)> FileName;
};

void CentreOnScreen(QWidget* w);

// Frameless, always-on-top 250 x 17 gauge with the percentage as text. It only shows: the work
// runs elsewhere (plotjob.h) and its progress arrives through the event queue.
class TProgressForm : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressForm(uint8_t opacity, QWidget* parent = nullptr);
  // Centres and shows the gauge at 0.
  void Start();
  void SetProgress(int percent);
  QProgressBar* ProgressBar;
};

}  // namespace ox::plot
