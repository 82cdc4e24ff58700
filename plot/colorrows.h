// The colour row chooser: a 363 x 90 popup of colour cells (a 6 x 6 x 6 cube and a grey row) that
// opens at the mouse, and "More..." for the system colour dialog.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>

#include "plot/curve.h"

namespace ox::plot {

using TColorChooseEvent = std::function<void(TColor ColorChoose)>;

// The colour of the cell at client pixel (x, y), or none for a click outside the cells (the
// 1-pixel gaps belong to the cell whose 10-pixel slot holds them; column 36 has no cell).
std::optional<TColor> ColorAt(int x, int y);
bool OverMoreButton(int x, int y);

class TColorForm : public QWidget {
  Q_OBJECT
 public:
  explicit TColorForm(QWidget* parent = nullptr);
  TColorChooseEvent OnColorChoose;
  // The system colour dialog; tests replace it. Returns false when cancelled.
  std::function<bool(QColor& c)> RunColorDialog;
  // Places the popup at the mouse and shows it.
  void Popup();
  const QImage& Bitmap() const { return bmp; }
  void Click(int x, int y);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void Draw();
  QImage bmp;
  QPoint FMouse{-100, -100};
  QColor FLastDialogColor = Qt::white;
};

class TColorRows : public QObject {
  Q_OBJECT
 public:
  explicit TColorRows(QObject* parent = nullptr);
  ~TColorRows() override;
  TColorChooseEvent OnColorChoose;
  TColorForm* ColorForm;
  // Shows the popup (not modal) and hands it the handler.
  void Execute();
};

}  // namespace ox::plot
