/*
 * Draws and runs the colour popup. ColorAt and OverMoreButton map a client pixel to a cell colour
 * or to the More... button, and Draw paints the matching layout into bmp: 10-pixel slots, six cube
 * rows, a grey row and the button, with the cell under the mouse framed in red. Mouse moves store
 * FMouse and repaint; a release inside hands the point to Click, which closes the popup before
 * calling the handler. TColorRows owns one form and passes its handler on each Execute.
 */
#include "plot/colorrows.h"

#include <QColorDialog>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "plot/colorconv.h"
#include "plot/shapes.h"

namespace ox::plot {

namespace {

// Level k of 0..5 as 51 * k: 0, 51, 102, 153, 204, 255.
int L(int k) { return k * 255 / 5; }


}  // namespace

std::optional<TColor> ColorAt(int x, int y) {
  if (x < 0 || y < 0) return std::nullopt;
  const int col = x / 10, row = y / 10;
  if (row >= 7 || col >= 36) return std::nullopt;  // past the last cell: no colour above 255
  // Row gives red, col / 6 green and col % 6 blue: (125, 33) is col 12, row 3, so red 153, green
  // 102, blue 0.
  if (row < 6) return RgbColor(L(row), L(col / 6), L(col % 6));
  // Grey row: col 35 gives 255, col 17 gives 123 after integer division.
  const int g = col * 255 / 35;
  return RgbColor(g, g, g);
}

bool OverMoreButton(int x, int y) { return 160 < x && x < 204 && 73 < y && y < 88; }

TColorForm::TColorForm(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), bmp(363, 90, QImage::Format_RGB32) {
  setObjectName(QStringLiteral("ColorForm"));
  setFixedSize(363, 90);
  // Tracking makes mouseMoveEvent arrive without a pressed button, which the highlight needs.
  setMouseTracking(true);
  RunColorDialog = [this](QColor& c) {
    QColor got = QColorDialog::getColor(c, nullptr, QString());
    if (!got.isValid()) return false;
    c = got;
    return true;
  };
  Draw();
}

void TColorForm::Popup() {
  move(QCursor::pos());
  FMouse = mapFromGlobal(QCursor::pos());
  Draw();
  show();
  raise();
  activateWindow();
}

void TColorForm::Draw() {
  QPainter p(&bmp);
  p.setPen(Qt::black);
  p.setBrush(ToQColor(0xC0C0C0));
  PaintRect(p, 0, 0, 363, 90);
  const int x = FMouse.x(), y = FMouse.y();
  if (x >= 0 && y >= 0) {
    // Snaps to the top-left of the 10-pixel slot: (37, 24) becomes (30, 20).
    const int cx = 10 * (x / 10), cy = 10 * (y / 10);
    // Only the seven cell rows get the highlight, not the button row.
    if (cy < 70) {
      p.setPen(ToQColor(0xFF0000));
      p.setBrush(ToQColor(0xFF0000));
      PaintRect(p, cx + 1, cy + 1, cx + 12, cy + 12);
    }
  }
  p.setPen(Qt::black);
  for (int b = 0; b < 6; ++b)
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) {
        const int i = 6 * b + c;
        p.setBrush(ToQColor(RgbColor(L(r), L(b), L(c))));
        PaintRect(p, 10 * i + 2, 10 * r + 2, 10 * i + 11, 10 * r + 11);
      }
  for (int i = 0; i < 36; ++i) {
    const int g = i * 255 / 35;
    p.setBrush(ToQColor(RgbColor(g, g, g)));
    PaintRect(p, 10 * i + 2, 62, 10 * i + 11, 71);
  }
  const bool over = OverMoreButton(x, y);
  // The button inverts while the mouse is over it: black fill, silver text.
  p.setBrush(over ? ToQColor(0) : ToQColor(0xC0C0C0));
  p.setPen(Qt::black);
  PaintRect(p, 160, 73, 204, 88);
  p.setPen(over ? ToQColor(0xC0C0C0) : ToQColor(0));
  QFont f = font();
  f.setPixelSize(11);
  p.setFont(f);
  p.drawText(165, 74 + QFontMetrics(f).ascent(), QStringLiteral("More..."));
}

void TColorForm::paintEvent(QPaintEvent*) {
  Draw();
  QPainter(this).drawImage(0, 0, bmp);
}

void TColorForm::mouseMoveEvent(QMouseEvent* e) {
  FMouse = e->position().toPoint();
  update();
}

void TColorForm::leaveEvent(QEvent*) {
  // Off the popup: Draw sees a negative x and draws no highlight, and OverMoreButton is false.
  FMouse = QPoint(-100, -100);
  update();
}

void TColorForm::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint m = e->position().toPoint();
  // A popup gets the click that lands outside it: that closes it without a choice.
  if (!rect().contains(m)) {
    close();
    return;
  }
  Click(m.x(), m.y());
}

void TColorForm::Click(int x, int y) {
  if (!OnColorChoose) return;
  if (auto c = ColorAt(x, y)) {
    // The handler is copied before close(), so the call runs on its own copy whatever closing does
    // to the form.
    TColorChooseEvent handler = OnColorChoose;
    close();
    handler(*c);
    return;
  }
  if (OverMoreButton(x, y)) {
    TColorChooseEvent handler = OnColorChoose;
    close();
    // The dialog starts at the last colour chosen in it (white at first); cancelling keeps that
    // colour and calls no handler.
    QColor c = FLastDialogColor;
    if (RunColorDialog && RunColorDialog(c)) {
      FLastDialogColor = c;
      handler(FromQColor(c));
    }
  }
}

// The form has no parent, so the destructor deletes it.
TColorRows::TColorRows(QObject* parent) : QObject(parent), ColorForm(new TColorForm) {}

TColorRows::~TColorRows() { delete ColorForm; }

void TColorRows::Execute() {
  ColorForm->Popup();
  ColorForm->OnColorChoose = OnColorChoose;
}

}  // namespace ox::plot
