// TPole input: the plot's keys (also when they arrive at the parent window), the selector rubber
// band on the left button, panning by dragging with the middle button, the popup menu on the right.
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "plot/pole.h"

namespace ox::plot {

// Routes user input into view changes. Keys pressed in the watched parent window go through
// KeyDown, which moves or scales the view, edits or clears the selector, and copies or pastes
// curves. The left button anchors the selector, and dragging with it alone XOR-draws the rubber
// band on a fresh copy of the base image. The middle button drags a shifted copy of the plot over
// gray, and on release it moves the view by the drag. The right button pops up the menu.
bool TPole::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FKeyWindow && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (KeyDown(k->key(), k->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool TPole::KeyDown(int key, Qt::KeyboardModifiers shift) {
  // Only Shift and Ctrl are read; Shift turns the arrows from moving into scaling, and Ctrl
  // selects the variant of Delete and the C, E and V actions.
  const bool sh = shift & Qt::ShiftModifier, ctrl = shift & Qt::ControlModifier;
  switch (key) {
    case Qt::Key_Left: sh ? ScaleHorizontHigh() : MoveToRight(); break;
    case Qt::Key_Right: sh ? ScaleHorizontLow() : MoveToLeft(); break;
    case Qt::Key_Up: sh ? ScaleVerticalLow() : MoveToDown(); break;
    case Qt::Key_Down: sh ? ScaleVerticalHigh() : MoveToUp(); break;
    case Qt::Key_Escape:
      if (FSelectorEnabled) FSelector.Clear();
      break;
    case Qt::Key_Delete:
      if (FSelectorEnabled) ctrl ? ocDeleteOut() : ocDeleteIn();
      break;
    case Qt::Key_C:
      if (ctrl) ocCopyAllCurves();
      break;
    case Qt::Key_E:
      if (ctrl) ocSelector();
      break;
    case Qt::Key_V:
      if (ctrl) ocPaste();
      break;
    default:
      // Unlisted keys return false, so eventFilter hands the event on. Handled keys repaint below.
      return false;
  }
  Paint();
  return true;
}

void TPole::FocusParent() {
  if (QWidget* w = parentWidget()) w->setFocus(Qt::OtherFocusReason);
}

void TPole::mousePressEvent(QMouseEvent* e) {
  const QPoint m = e->position().toPoint();
  switch (e->button()) {
    case Qt::LeftButton:
      FocusParent();
      if (FSelectorEnabled) {
        // The selector starts as an empty rectangle at the press point. The pixel start is kept so
        // that mouseMoveEvent can draw the band.
        FSelector.x1 = FSelector.x2 = static_cast<float>(FView.WorldX(m.x()));
        FSelector.y1 = FSelector.y2 = static_cast<float>(FView.WorldY(m.y()));
        FSelector.XStartpos = m.x();
        FSelector.YStartpos = m.y();
      }
      break;
    case Qt::MiddleButton:
      setCursor(Qt::ClosedHandCursor);
      FStartX = m.x();
      FStartY = m.y();
      if (FView.W > 0 && FView.H > 0) {
        // A non-null BackGroundBM marks a pan in progress; move and release test for it.
        BackGroundBM = QImage(FView.W, FView.H, QImage::Format_RGB32);
        BackGroundBM.fill(QColor(0x80, 0x80, 0x80));
      }
      break;
    case Qt::RightButton:
      if (FDropDownMenu) FDropDownMenu->popup(e->globalPosition().toPoint());
      break;
    default:
      break;
  }
}

void TPole::mouseMoveEvent(QMouseEvent* e) {
  const QPoint m = e->position().toPoint();
  const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  if (e->buttons() == Qt::LeftButton && mods == Qt::NoModifier && FSelectorEnabled && !BMData.isNull()) {
    FSelector.x2 = static_cast<float>(FView.WorldX(m.x()));
    FSelector.y2 = static_cast<float>(FView.WorldY(m.y()));
    // OverlayImage recopies the base image on each move, which erases the previous band. The band
    // is shifted by FNameWidth because the view image sits that far right.
    QPainter p(&OverlayImage());
    if (FSelector.HasSelection())
      DrawSelectorRect(p, QPoint(FSelector.XStartpos - FNameWidth, FSelector.YStartpos),
                       QPoint(m.x() - FNameWidth, m.y()));
    DrawMarker(p);
    update();
  } else if (e->buttons() == Qt::MiddleButton && !BackGroundBM.isNull()) {
    BackGroundBM.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&BackGroundBM);
    p.drawImage(m.x() - FStartX, m.y() - FStartY, BMData);
    update();
  }
}

void TPole::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::MiddleButton || BackGroundBM.isNull()) return;
  const QPoint m = e->position().toPoint();
  unsetCursor();
  BackGroundBM = QImage();
  // A drag that leaves either coordinate unchanged only repaints.
  if (m.x() != FStartX && m.y() != FStartY && FStartX > 0 && FStartY > 0 && FView.W > 0 && FView.H > 0) {
    // With X0-Xmin=5, W=500 and a drag 100 px left, dx=2*5*100/500=2, added to both X0 and Xmin,
    // so the span is kept. Y is reversed because pixel rows grow downward.
    const double dx = 2 * (FView.X0 - FView.Xmin) * (FStartX - m.x()) / FView.W;
    const double dy = 2 * (FView.Y0 - FView.Ymin) * (m.y() - FStartY) / FView.H;
    FView.X0 += dx;
    FView.Xmin += dx;
    FView.Y0 += dy;
    FView.Ymin += dy;
    Paint();
    FStartX = FStartY = -1;
  } else {
    update();
  }
}

void TPole::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && FSelectorEnabled) {
    FSelector.Clear();
    Paint();
  }
}

}  // namespace ox::plot
