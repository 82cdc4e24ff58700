#include "plot/pole.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plot/clipdata.h"
#include "plot/curvemanager.h"
#include "plot/numfmt.h"

namespace ox::plot {

namespace {

QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

Separators LocaleSeparators() {
  QLocale loc;
  return {loc.decimalPoint().toStdString(), loc.groupSeparator().toStdString()};
}

// Ellipse with the bounding box (px - R, py - R, px + R, py + R).
QRect DotRect(int px, int py, int R) { return QRect(px - R, py - R, 2 * R, 2 * R); }

int ClampRadius(int32_t r) { return std::min<int32_t>(r, 1 << 20); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TMyMarker

TMyMarker::TMyMarker() : FPen(Qt::black), FBrush(Qt::black, Qt::SolidPattern) {}

void TMyMarker::StyleChanged() {
  if (OnChange) OnChange(this);
}
void TMyMarker::SetPos(TMyPoint p) {
  FPos = p;
  StyleChanged();
}
void TMyMarker::SetRadius(int32_t r) {
  FRadius = r;
  StyleChanged();
}
void TMyMarker::SetVisible(bool v) {
  FVisible = v;
  StyleChanged();
}
void TMyMarker::SetPen(const QPen& p) {
  FPen = p;
  StyleChanged();
}
void TMyMarker::SetBrush(const QBrush& b) {
  FBrush = b;
  StyleChanged();
}

// ---------------------------------------------------------------------------------------------
// TPole: creation

TPole::TPole(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Pole1"));
  FCurveBlock.push_back(MakePlaceholder());
  FLinePen = QPen(Qt::black, 1);
  FSelector.Clear();
  FMarker.OnChange = [this](TMyMarker*) { RefreshView(); };
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(false);
  if (parent) setGeometry(parent->rect());
  FCurveManager = new TCustomCurveManager(this);
  FCurveManager->SetOpacity(FOpacity);
  BuildMenu();
}

TPole::~TPole() = default;

QString TPole::CF_MYFORMAT() {
  // The form under which Qt registers the named clipboard format on Windows, so the records are
  // exchanged under the same name there; on X11 and Wayland it is an ordinary MIME type.
  return QStringLiteral("application/x-qt-windows-mime;value=\"Zava2V Data\"");
}

void TPole::BuildMenu() {
  FOwnMenu = new QMenu(this);
  FOwnMenu->setObjectName(QStringLiteral("DropDownMenu"));
  auto add = [&](const QString& text, const QKeySequence& key, void (TPole::*slot)()) {
    QAction* a = FOwnMenu->addAction(text);
    if (!key.isEmpty()) {
      // Shown in the menu only: the keys themselves go through KeyDown.
      a->setShortcut(key);
      a->setShortcutContext(Qt::WidgetShortcut);
      a->setShortcutVisibleInContextMenu(true);
    }
    connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    return a;
  };
  FActCopy = add(QStringLiteral("Copy Curves"), QKeySequence(QStringLiteral("Ctrl+C")), &TPole::ocCopyAllCurves);
  add(QStringLiteral("Paste"), QKeySequence(QStringLiteral("Ctrl+V")), &TPole::ocPaste);
  FOwnMenu->addSeparator();
  FActClearAll = add(QStringLiteral("ClearAll"), {}, &TPole::ocClearAll);
  FOwnMenu->addSeparator();
  add(QStringLiteral("Curves Manager"), {}, &TPole::ocCurvesManager);
  FActSelector = add(QStringLiteral("Selector Enabled"), QKeySequence(QStringLiteral("Ctrl+E")),
                     static_cast<void (TPole::*)()>(&TPole::ocSelector));
  FActSelector->setCheckable(true);
  FOwnMenu->addSeparator();
  FActDelete = add(QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete), &TPole::ocDeleteIn);
  FActDeleteOut = add(QStringLiteral("Delete Outside"), QKeySequence(QStringLiteral("Ctrl+Del")), &TPole::ocDeleteOut);
  FActDelete->setVisible(false);
  FActDeleteOut->setVisible(false);
  FActCopy->setEnabled(false);
  FActClearAll->setEnabled(false);
  FDropDownMenu = FOwnMenu;
}

void TPole::UpdateMenuForCount() {
  const bool any = N() >= 1;
  FActCopy->setEnabled(any);
  FActClearAll->setEnabled(any);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TPole::SetdX(double v) {
  if (v > 0 && std::isfinite(v)) FdX = v;
}
void TPole::SetdY(double v) {
  if (v > 0 && std::isfinite(v)) FdY = v;
}

void TPole::SetCurveBlock(const TCurveBlock& b) {
  FCurveBlock = b;
  if (FCurveBlock.empty()) FCurveBlock.push_back(MakePlaceholder());
  UpdateMenuForCount();
}

void TPole::SetN(int32_t n) {
  if (n >= 0 && n < N()) FCurveBlock.resize(static_cast<size_t>(n) + 1);
  UpdateMenuForCount();
}

void TPole::SetPen(const QPen& p) {
  FPen = p;
  Paint();
}
void TPole::SetBrush(const QBrush& b) {
  FBrush = b;
  Paint();
}
void TPole::SetLinePen(const QPen& p) {
  FLinePen = p;
  Paint();
}
void TPole::SetNumberFont(const QFont& f) {
  FNumberFont = f;
  Paint();
}
void TPole::SetNumberFontColor(const QColor& c) {
  FNumberFontColor = c;
  Paint();
}

void TPole::MeasureNameWidth() {
  FNameWidth = FNameAxisEnable ? QFontMetrics(FNameFont).boundingRect(QStringLiteral("1")).height() + 2 : 0;
  FView.NW = FNameWidth;
}

void TPole::SetNameFont(const QFont& f) {
  FNameFont = f;
  MeasureNameWidth();  // NameFontChanged
  Paint();
}
void TPole::SetNameX(const QString& s) {
  if (s == FNameX) return;
  FNameX = s;
  Paint();
}
void TPole::SetNameY(const QString& s) {
  if (s == FNameY) return;
  FNameY = s;
  Paint();
}
void TPole::SetNameAxisEnable(bool on) {
  if (on == FNameAxisEnable) return;
  FNameAxisEnable = on;
  MeasureNameWidth();
  Paint();
}

void TPole::SetSelectorEnabled(bool on) {
  FSelectorEnabled = on;
  FActSelector->setChecked(on);
  FActDelete->setVisible(on);
  FActDeleteOut->setVisible(on);
}

void TPole::SetOpacity(uint8_t v) {
  if (v == FOpacity) return;
  FOpacity = v;
  FCurveManager->SetOpacity(v);
}

void TPole::MarkerMove(float x, float y) { FMarker.SetPos({x, y}); }
void TPole::MarkerShow(bool v) { FMarker.SetVisible(v); }

// ---------------------------------------------------------------------------------------------
// Curve list

void TPole::AddNewLine() { AddNewLine(MakeNewLine()); }

void TPole::AddNewLine(const TCurvePtr& value) {
  FCurveBlock.push_back(value ? value : MakeNewLine());
  if (N() == 1) UpdateMenuForCount();
}

void TPole::AddPointtoLastLine(float XX, float YY) {
  if (N() >= 1) AppendAndDraw(*FCurveBlock[N()], XX, YY);
}

void TPole::AddPointToLine(int NLine, float XX, float YY) {
  if (NLine >= 1 && NLine <= N()) AppendAndDraw(*FCurveBlock[NLine], XX, YY);
}

void TPole::DeleteLine(int Number) {
  if (plot::DeleteLine(FCurveBlock, Number) && N() == 0) UpdateMenuForCount();
}

void TPole::DeleteLastLine() { DeleteLine(N()); }

void TPole::ClearAll() {
  FCurveBlock.resize(1);
  UpdateMenuForCount();
}

void TPole::SortByX(int Numb, int Key) {
  if (Numb >= 1 && Numb <= N()) SortCurveByX(*FCurveBlock[Numb], Key);
}
void TPole::SortByY(int Numb, int Key) {
  if (Numb >= 1 && Numb <= N()) SortCurveByY(*FCurveBlock[Numb], Key);
}
void TPole::JoinCurves(int V1, int V2) {
  if (plot::JoinCurves(FCurveBlock, V1, V2) && N() == 0) UpdateMenuForCount();
}
void TPole::ShiftCurve(double MultiX, double ShiftX, double MultiY, double ShiftY, int Number) {
  // Out-of-range numbers are ignored rather than trusted.
  if (Number >= 1 && Number <= N()) plot::ShiftCurve(*FCurveBlock[Number], MultiX, ShiftX, MultiY, ShiftY);
}

// ---------------------------------------------------------------------------------------------
// View operations

void TPole::MoveToLeft() { FView.X0 -= FdX; FView.Xmin -= FdX; }
void TPole::MoveToRight() { FView.X0 += FdX; FView.Xmin += FdX; }
void TPole::MoveToUp() { FView.Y0 -= FdY; FView.Ymin -= FdY; }
void TPole::MoveToDown() { FView.Y0 += FdY; FView.Ymin += FdY; }

void TPole::ScaleHorizontHigh() {
  FView.Xmin = FView.X0 - 1.2 * (FView.X0 - FView.Xmin);
  SetdX(NiceStep(2 * (FView.X0 - FView.Xmin) / FNumberLineX));
}
void TPole::ScaleHorizontLow() {
  FView.Xmin = FView.X0 - (FView.X0 - FView.Xmin) / 1.2;
  SetdX(NiceStep(2 * (FView.X0 - FView.Xmin) / FNumberLineX));
}
void TPole::ScaleVerticalHigh() {
  FView.Ymin = FView.Y0 - 1.2 * (FView.Y0 - FView.Ymin);
  SetdY(NiceStep(2 * (FView.Y0 - FView.Ymin) / FNumberLineY));
}
void TPole::ScaleVerticalLow() {
  FView.Ymin = FView.Y0 - (FView.Y0 - FView.Ymin) / 1.2;
  SetdY(NiceStep(2 * (FView.Y0 - FView.Ymin) / FNumberLineY));
}

TViewMap TPole::ViewMap() const { return FView; }

// ---------------------------------------------------------------------------------------------
// Painting

void TPole::Paint() {
  // The parent window's keys reach KeyDown (installing twice keeps one filter).
  QWidget* host = parentWidget() ? parentWidget() : nullptr;
  if (host && FKeyWindow != host) {
    if (FKeyWindow) FKeyWindow->removeEventFilter(this);
    FKeyWindow = host;
  }
  if (host) host->installEventFilter(this);

  const int NW = FNameWidth;
  FView.NW = NW;
  FView.W = std::max(0, width() - NW);
  FView.H = std::max(0, height() - NW);
  const int W = FView.W, H = FView.H;
  if (W <= 0 || H <= 0) {
    BMData = QImage();
    BMPaint = QImage();
    update();
    return;
  }
  if (BMData.size() != QSize(W, H)) BMData = QImage(W, H, QImage::Format_RGB32);
  {
    QPainter p(&BMData);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 0, W, H), FBrush);
    p.setPen(FPen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(0, 0, W - 1, H - 1));
    FLabels.clear();
    if (FView.Valid()) {
      p.setFont(FNumberFont);
      DrawGrid(p, true);
      DrawGrid(p, false);
      QPen last = FLinePen;
      for (int i = 1; i <= N(); ++i) {
        DrawCurve(p, *FCurveBlock[i], FView, FLinePen, FOptimised);
        last = p.pen();
      }
      FLastPenWidth = last.width();
    }
  }
  DrawOverlays();
  update();
}

void TPole::DrawGrid(QPainter& p, bool vertical) {
  const double a = vertical ? FView.Xmin : FView.Ymin;
  const double b = vertical ? FView.XMax() : FView.YMax();
  const double s = vertical ? FdX : FdY;
  const int r = LabelDecimals(s);
  const Separators sep = LocaleSeparators();
  const QFontMetrics fm(FNumberFont);
  const int hf = -QFontInfo(FNumberFont).pixelSize();  // height as a negative pixel count
  const int W = FView.W, H = FView.H;
  QPen pen = FLinePen;
  const int w = FLinePen.width();
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(FBrush.color());
  for (const GridLine& g : GridLines(a, b, s)) {
    pen.setWidth(g.thick ? 2 * w + 1 : w);
    p.setPen(pen);
    // Repeated addition can leave a tiny residue where zero is meant.
    const double v = std::fabs(g.value) < s * 1e-9 ? 0.0 : g.value;
    const QString label = g.thick ? QStringLiteral("0") : QString::fromStdString(GridLabel(v, r, sep));
    QPoint at;
    if (vertical) {
      const int x = FView.Px(v);
      p.drawLine(x, 0, x, H);
      at = QPoint(x, H + static_cast<int>(std::nearbyint(1.5 * hf)));
    } else {
      const int y = FView.Py(v);
      p.drawLine(0, y, W, y);
      at = QPoint(5, y + 2);
    }
    p.setPen(FNumberFontColor);
    p.drawText(at.x(), at.y() + fm.ascent(), label);
    FLabels.push_back({at, label});
  }
  p.setBackgroundMode(Qt::TransparentMode);
}

namespace {

// Pixel arithmetic of the curve rules: px = round((x - Xmin) * kx), py = H - round((y - Ymin) * ky).
struct CurveMap {
  explicit CurveMap(const TViewMap& m)
      : xlo(m.Xmin), xhi(m.XMax()), ylo(m.Ymin), yhi(m.YMax()), kx(m.W / (2 * (m.X0 - m.Xmin))),
        ky(m.H / (2 * (m.Y0 - m.Ymin))), W(m.W), H(m.H) {}
  bool Inside(const TMyPoint& q) const { return xlo < q.X && q.X < xhi && ylo < q.Y && q.Y < yhi; }
  double Fx(const TMyPoint& q) const { return (q.X - xlo) * kx; }
  double Fy(const TMyPoint& q) const { return H - (q.Y - ylo) * ky; }
  static int R(double v) {
    constexpr double kLimit = 1073741824.0;
    if (!(v > -kLimit)) return -static_cast<int>(kLimit);
    if (v > kLimit) return static_cast<int>(kLimit);
    return static_cast<int>(RoundHalfEven(v));
  }
  int Px(const TMyPoint& q) const { return R((q.X - xlo) * kx); }
  int Py(const TMyPoint& q) const { return H - R((q.Y - ylo) * ky); }
  double xlo, xhi, ylo, yhi, kx, ky;
  int W, H;
};

// The segment between two points in pixels; ends far outside are clipped first (exact direction,
// no huge numbers for the rasteriser). False when nothing of it can show.
bool Segment(const CurveMap& cm, const TMyPoint& a, const TMyPoint& b, QLineF& out) {
  constexpr double kBig = 1 << 20;
  const double x1 = cm.Fx(a), y1 = cm.Fy(a), x2 = cm.Fx(b), y2 = cm.Fy(b);
  auto small = [&](double x, double y) { return std::fabs(x) < kBig && std::fabs(y) < kBig; };
  if (small(x1, y1) && small(x2, y2)) {
    out = QLineF(cm.Px(a), cm.Py(a), cm.Px(b), cm.Py(b));
    return true;
  }
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return false;
  // Liang-Barsky against [-B, W + B] x [-B, H + B].
  const double B = 1024, xmin = -B, xmax = cm.W + B, ymin = -B, ymax = cm.H + B;
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double pv[4] = {-dx, dx, -dy, dy};
  const double qv[4] = {x1 - xmin, xmax - x1, y1 - ymin, ymax - y1};
  for (int i = 0; i < 4; ++i) {
    if (pv[i] == 0) {
      if (qv[i] < 0) return false;
      continue;
    }
    const double t = qv[i] / pv[i];
    if (pv[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  out = QLineF(std::nearbyint(x1 + t0 * dx), std::nearbyint(y1 + t0 * dy), std::nearbyint(x1 + t1 * dx),
               std::nearbyint(y1 + t1 * dy));
  return true;
}

struct ColumnScan {
  double xlo, xhi, ylo, yhi, kx;
};

// From point j on, the points that lie inside the view in pixel column `col`: widens [lo, hi] by
// their Y and returns the first index that is not such a point. Kept out of line and free of calls
// so its loop runs in registers; it carries most of the work for dense series.
[[gnu::noinline]] int ScanColumn(const TMyPoint* pt, int j, int n, const ColumnScan& s, int col, double& lo,
                                 double& hi) {
  const double xlo = s.xlo, xhi = s.xhi, ylo = s.ylo, yhi = s.yhi, kx = s.kx;
  // World x range that surely rounds to this column (a margin of 1e-6 pixel keeps clear of the
  // rounding at the column's edges); points near an edge take the exact test.
  const double margin = 1e-6 / kx;
  const double a = std::max(xlo, xlo + (col - 0.5) / kx + margin);
  const double b = std::min(xhi, xlo + (col + 0.5) / kx - margin);
  double l = lo, h = hi;
  // Four points at a time without branches while all four surely belong to the column.
  for (; j + 3 <= n; j += 4) {
    bool ok = true;
    double l4 = l, h4 = h;
    for (int k = 0; k < 4; ++k) {
      const double X = pt[j + k].X, Y = pt[j + k].Y;
      ok &= (ylo < Y) & (Y < yhi) & (a < X) & (X < b);
      l4 = std::min(l4, Y);
      h4 = std::max(h4, Y);
    }
    if (!ok) break;
    l = l4;
    h = h4;
  }
  for (; j <= n; ++j) {
    const double X = pt[j].X, Y = pt[j].Y;
    if (!(ylo < Y && Y < yhi)) break;
    if (!(a < X && X < b)) {
      if (!(xlo < X && X < xhi)) break;
      if (static_cast<int>(RoundHalfEven((X - xlo) * kx)) != col) break;
    }
    l = std::min(l, Y);
    h = std::max(h, Y);
  }
  lo = l;
  hi = h;
  return j;
}

// The pixels one dot covers, taken from the toolkit's own drawing of it (so stamping gives the same
// picture): offsets from the centre pixel.
std::vector<QPoint> DotStamp(const QPen& pen, const QBrush& brush, int R) {
  const int pad = std::max(2, pen.width() + 2);
  const int c = R + pad, S = 2 * c + 1;
  QImage img(S, S, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter sp(&img);
    sp.setPen(pen);
    sp.setBrush(brush);
    sp.drawEllipse(DotRect(c, c, R));
  }
  std::vector<QPoint> offs;
  for (int y = 0; y < S; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < S; ++x)
      if (qAlpha(line[x]) != 0) offs.emplace_back(x - c, y - c);
  }
  return offs;
}

}  // namespace

void TPole::DrawCurve(QPainter& p, const TCurve& c, const TViewMap& m, const QPen& linePen, bool optimised) {
  const QColor col = ToQColor(c.Color);
  QPen pen = linePen;
  pen.setColor(col);
  pen.setWidth(std::max(0, c.width));
  p.setPen(pen);
  const QBrush brush(col, Qt::SolidPattern);
  p.setBrush(brush);
  const int n = std::min<int>(c.FNumber, static_cast<int>(c.Point.size()) - 1);
  const TMyPoint* pt = c.Point.data();
  const CurveMap cm(m);
  if (c.Visible && c.Radius > 0) {
    const int R = ClampRadius(c.Radius);
    // Stamping writes straight into the image: only for a plain image painter and an opaque
    // colour, where it gives exactly what the ellipse call gives.
    auto* img = dynamic_cast<QImage*>(p.device());
    const bool stamp = optimised && img && R <= 64 && p.transform().isIdentity() && !p.hasClipping() &&
                       p.compositionMode() == QPainter::CompositionMode_SourceOver &&
                       (img->format() == QImage::Format_RGB32 || img->format() == QImage::Format_ARGB32 ||
                        img->format() == QImage::Format_ARGB32_Premultiplied) &&
                       img->width() == m.W && img->height() == m.H;
    std::vector<QPoint> offs;
    if (stamp) offs = DotStamp(pen, brush, R);
    const QRgb rgb = col.rgba();
    int lx = -1, ly = -1;
    // Within one curve everything has one colour, so a dot already drawn on a pixel adds nothing.
    std::vector<uint8_t> seen;
    if (optimised) seen.assign(static_cast<size_t>(m.W) * m.H, 0);
    for (int j = 1; j <= n; ++j) {
      if (!cm.Inside(pt[j])) continue;
      const int px = cm.Px(pt[j]), py = cm.Py(pt[j]);
      if (px == lx && py == ly) continue;
      lx = px;
      ly = py;
      if (optimised && px >= 0 && px < m.W && py >= 0 && py < m.H) {
        uint8_t& s = seen[static_cast<size_t>(py) * m.W + px];
        if (s) continue;
        s = 1;
      }
      if (!stamp) {
        p.drawEllipse(DotRect(px, py, R));
        continue;
      }
      for (const QPoint& o : offs) {
        const int x = px + o.x(), y = py + o.y();
        if (x >= 0 && y >= 0 && x < m.W && y < m.H) reinterpret_cast<QRgb*>(img->scanLine(y))[x] = rgb;
      }
    }
  }
  if (!c.solid || n == 0) return;
  // A segment is drawn when at least one end is inside (the image clips the rest). Each point's
  // pixel is computed once; far ends take the clipping route.
  const bool merge = optimised && pen.style() == Qt::SolidLine && pen.width() <= 1;
  constexpr double kBig = 1 << 20;
  const double xlo = cm.xlo, xhi = cm.xhi, ylo = cm.ylo, yhi = cm.yhi, kx = cm.kx, ky = cm.ky;
  const int H = cm.H;
  auto pyOf = [&](double Y) { return H - static_cast<int>(RoundHalfEven((Y - ylo) * ky)); };
  std::vector<QLineF> lines;
  if (!merge) {
    for (int j = 2; j <= n; ++j) {
      if (!cm.Inside(pt[j]) && !cm.Inside(pt[j - 1])) continue;
      QLineF l;
      if (Segment(cm, pt[j - 1], pt[j], l)) p.drawLine(l);
    }
    return;
  }
  // Consecutive segments in one pixel column form one vertical span from the pixel of the
  // run's highest Y to that of its lowest (the mapping is monotonic), so inside a column only
  // the column and the Y extremes are tracked and the rounding is done once per span.
  const double yBandLo = ylo - kBig / ky, yBandHi = ylo + kBig / ky;
  bool runActive = false;
  int runX = 0;
  double runYlo = 0, runYhi = 0;
  // Takes the run by value so the loop keeps it in registers.
  auto emitSpan = [&lines, &pyOf](int x, double lo, double hi) { lines.emplace_back(x, pyOf(hi), x, pyOf(lo)); };
#define OX_FLUSH_RUN()                       \
  do {                                       \
    if (runActive) emitSpan(runX, runYlo, runYhi); \
    runActive = false;                       \
  } while (0)
  auto xsmall = [&](double fx) { return std::fabs(fx) < kBig; };
  const ColumnScan scan{xlo, xhi, ylo, yhi, kx};
  double pY = pt[1].Y;
  bool pIn = cm.Inside(pt[1]);
  const double pfx = (pt[1].X - xlo) * kx;
  bool pSmall = xsmall(pfx) && yBandLo < pY && pY < yBandHi;
  int ppx = pSmall ? static_cast<int>(RoundHalfEven(pfx)) : 0;
  for (int j = 2; j <= n;) {
    const double X = pt[j].X, Y = pt[j].Y;
    const double fx = (X - xlo) * kx;
    const bool in = xlo < X && X < xhi && ylo < Y && Y < yhi;
    const bool small = xsmall(fx) && yBandLo < Y && Y < yBandHi;
    const int px = small ? static_cast<int>(RoundHalfEven(fx)) : 0;
    if (in && pIn && px == ppx) {
      if (runActive) {
        runYlo = std::min(runYlo, Y);
        runYhi = std::max(runYhi, Y);
      } else {
        runActive = true;
        runX = px;
        runYlo = std::min(pY, Y);
        runYhi = std::max(pY, Y);
      }
      // The following points of this column (inside the view) only widen the span.
      const int k = ScanColumn(pt, j + 1, n, scan, px, runYlo, runYhi);
      pY = pt[k - 1].Y;
      pIn = pSmall = true;
      ppx = px;
      j = k;
      continue;
    }
    if (!(in || pIn)) {
      OX_FLUSH_RUN();
    } else if (!(small && pSmall)) {
      OX_FLUSH_RUN();
      QLineF l;
      if (Segment(cm, pt[j - 1], pt[j], l)) lines.push_back(l);
    } else if (px == ppx) {
      if (runActive) {
        runYlo = std::min(runYlo, Y);
        runYhi = std::max(runYhi, Y);
      } else {
        runActive = true;
        runX = px;
        runYlo = std::min(pY, Y);
        runYhi = std::max(pY, Y);
      }
    } else {
      OX_FLUSH_RUN();
      lines.emplace_back(ppx, pyOf(pY), px, pyOf(Y));
    }
    pY = Y;
    pIn = in;
    pSmall = small;
    ppx = px;
    ++j;
  }
  OX_FLUSH_RUN();
#undef OX_FLUSH_RUN
  if (!lines.empty()) p.drawLines(lines.data(), static_cast<int>(lines.size()));
}

void TPole::DrawSelectorRect(QPainter& p, QRect r) {
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.normalized());
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TPole::DrawMarker(QPainter& p) {
  if (!FMarker.Visible()) return;
  const TMyPoint pos = FMarker.Pos();
  if (!FView.Valid() || !FView.Inside(pos.X, pos.Y)) return;
  p.setPen(FMarker.Pen());
  p.setBrush(FMarker.Brush());
  p.drawEllipse(DotRect(FView.Px(pos.X), FView.Py(pos.Y), ClampRadius(FMarker.Radius())));
}

void TPole::DrawOverlays() {
  if (BMData.isNull()) return;
  if (BMPaint.size() != BMData.size() || BMPaint.format() != BMData.format())
    BMPaint = QImage(BMData.size(), BMData.format());
  std::memcpy(BMPaint.bits(), BMData.constBits(), static_cast<size_t>(BMData.sizeInBytes()));
  QPainter p(&BMPaint);
  if (FSelector.HasSelection() && FSelectorEnabled && FView.Valid()) {
    DrawSelectorRect(p, QRect(QPoint(FView.Px(FSelector.x1), FView.Py(FSelector.y1)),
                              QPoint(FView.Px(FSelector.x2), FView.Py(FSelector.y2))));
  }
  DrawMarker(p);
}

void TPole::RefreshView() {
  DrawOverlays();
  update();
}

void TPole::AppendAndDraw(TCurve& c, float XX, float YY) {
  const int n = c.FNumber + 1;
  c.SetNumber(n);
  c.Point[n] = {XX, YY};
  if (BMData.isNull() || !FView.Valid()) return;
  QRect dirty;
  {
    QPainter p(&BMData);
    const QColor col = ToQColor(c.Color);
    QPen pen = FLinePen;
    pen.setWidth(FLastPenWidth);
    pen.setColor(col);
    p.setPen(pen);
    p.setBrush(QBrush(col, Qt::SolidPattern));
    if (c.Visible) {
      const int R = ClampRadius(c.Radius);
      const int margin = std::max(1, pen.width()) + 1;
      const CurveMap cm(FView);
      if (R > 0 && cm.Inside({XX, YY})) {
        const QRect r = DotRect(cm.Px({XX, YY}), cm.Py({XX, YY}), R);
        p.drawEllipse(r);
        dirty |= r.adjusted(-margin, -margin, margin, margin);
      }
      QLineF l;
      if (c.solid && n > 1 && Segment(CurveMap(FView), c.Point[n - 1], c.Point[n], l)) {
        p.drawLine(l);
        dirty |= QRectF(l.p1(), l.p2()).normalized().toAlignedRect().adjusted(-margin, -margin, margin, margin);
      }
    }
  }
  const bool overlays = FMarker.Visible() || (FSelectorEnabled && FSelector.HasSelection());
  if (overlays || BMPaint.size() != BMData.size()) {
    RefreshView();
    return;
  }
  // No overlay to keep on top: copy only what changed.
  dirty &= BMData.rect();
  if (dirty.isEmpty()) return;
  for (int y = dirty.top(); y <= dirty.bottom(); ++y)
    std::memcpy(BMPaint.scanLine(y) + dirty.left() * 4, BMData.constScanLine(y) + dirty.left() * 4,
                static_cast<size_t>(dirty.width()) * 4);
  update(dirty.translated(FNameWidth, 0));
}

void TPole::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int NW = FNameWidth;
  if (FNameAxisEnable) {
    const int Wc = width(), Hc = height();
    p.fillRect(rect(), FBrush);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(0, 0, Wc - 1, Hc - 1));
    p.setFont(FNameFont);
    p.setPen(FNumberFontColor);
    const QFontMetrics fm(FNameFont);
    const int w = fm.horizontalAdvance(FNameX), h = fm.height();
    p.drawText((Wc - w) / 2, Hc - h - 1 + fm.ascent(), FNameX);
    const int w2 = fm.horizontalAdvance(FNameY);
    p.save();
    p.translate(1, (Hc + w2) / 2);
    p.rotate(-90);
    p.drawText(0, fm.ascent(), FNameY);
    p.restore();
  } else if (BMPaint.isNull()) {
    p.fillRect(rect(), FBrush);
  }
  if (!BackGroundBM.isNull()) p.drawImage(NW, 0, BackGroundBM);
  else if (!BMPaint.isNull()) p.drawImage(NW, 0, BMPaint);
}

void TPole::resizeEvent(QResizeEvent*) { Paint(); }

// ---------------------------------------------------------------------------------------------
// Keys and mouse

bool TPole::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FKeyWindow && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (KeyDown(k->key(), k->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool TPole::KeyDown(int key, Qt::KeyboardModifiers shift) {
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
    std::memcpy(BMPaint.bits(), BMData.constBits(), static_cast<size_t>(BMData.sizeInBytes()));
    QPainter p(&BMPaint);
    if (FSelector.HasSelection())
      DrawSelectorRect(p, QRect(QPoint(FSelector.XStartpos - FNameWidth, FSelector.YStartpos),
                                QPoint(m.x() - FNameWidth, m.y())));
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
  if (m.x() != FStartX && m.y() != FStartY && FStartX > 0 && FStartY > 0 && FView.W > 0 && FView.H > 0) {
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

// ---------------------------------------------------------------------------------------------
// Menu operations

void TPole::ocSelector() {
  SetSelectorEnabled(!FSelectorEnabled);
  RefreshView();
}

void TPole::ocCopyAllCurves() {
  std::vector<const TCurve*> list;
  for (int i = 1; i <= N(); ++i) list.push_back(FCurveBlock[i].get());
  const std::string blk = EncodeCurveRecords(list);
  auto* md = new QMimeData;
  md->setData(CF_MYFORMAT(), QByteArray(blk.data(), static_cast<qsizetype>(blk.size())));
  QGuiApplication::clipboard()->setMimeData(md);
}

void TPole::ocPaste() {
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  if (md && md->hasFormat(CF_MYFORMAT())) {
    const QByteArray blk = md->data(CF_MYFORMAT());
    std::vector<TCurvePtr> got;
    const DecodeResult r = DecodeCurveRecords(std::string_view(blk.constData(), blk.size()), got);
    for (const auto& c : got) AddNewLine(c);
    if (!r.ok) TPlotDialogs::Message(window(), QApplication::applicationName(), QString::fromStdString(r.error));
  } else {
    const QString text = md && md->hasText() ? md->text() : QString();
    AddNewLine();
    // The progress window runs the event loop, where the list may change (ClearAll, another
    // paste): hold the new curve itself, not a place in the list.
    const TCurvePtr curve = FCurveBlock[N()];
    TCurve& c = *curve;
    TProgressForm progress(FOpacity, this);
    progress.Start();
    const QByteArray utf8 = text.toUtf8();
    const std::string dec = QLocale().decimalPoint().toStdString();
    std::vector<TMyPoint> pts = ParseTextPoints(std::string_view(utf8.constData(), utf8.size()), dec,
                                                [&](int pct) { progress.SetProgress(pct); });
    c.SetNumber(static_cast<int32_t>(pts.size()));
    std::copy(pts.begin(), pts.end(), c.Point.begin() + 1);
    progress.close();
    FocusParent();
  }
  Paint();
}

void TPole::ocClearAll() {
  ClearAll();
  Paint();
}

void TPole::ocCurvesManager() {
  FCurveManager->OnChange = [this](QObject*) { CurvesChanged(); };
  FCurveManager->SetCurveBlock(FCurveBlock);
  FCurveManager->exec();
}

void TPole::CurvesChanged() {
  SetCurveBlock(FCurveManager->CurveBlock);
  Paint();
}

void TPole::ocDeleteIn() {
  for (int i = 1; i <= N(); ++i)
    if (FCurveBlock[i]->Visible) DeleteInside(*FCurveBlock[i], FSelector);
  Paint();
}

void TPole::ocDeleteOut() {
  for (int i = 1; i <= N(); ++i)
    if (FCurveBlock[i]->Visible) KeepStrictlyInside(*FCurveBlock[i], FSelector);
  Paint();
}

}  // namespace ox::plot
