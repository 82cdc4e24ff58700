// TPole on the offscreen platform: pixels of the view image, keys, mouse, menu and clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "plot/clipdata.h"
#include "plot/curvemanager.h"
#include "plot/pole.h"
#include "plot/shapes.h"

using namespace ox::plot;

namespace {

class PoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "pole_test";
    static char* argv[] = {name, nullptr};
    if (!qApp) new QApplication(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void SetUp() override {
    host = std::make_unique<QWidget>();
    host->resize(906, 576);
    pole = new TPole(host.get());
    pole->setGeometry(0, 0, 906, 576);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    pole->SetNumberFont(f);
  }
  // A curve with the given points; not visible, not solid unless asked.
  TCurve& Add(std::vector<TMyPoint> pts, TColor col, bool visible, bool solid, int radius = 2) {
    pole->AddNewLine();
    TCurve& c = *pole->CurveBlock()[pole->N()];
    c.Color = col;
    c.Visible = visible;
    c.solid = solid;
    c.Radius = radius;
    c.SetNumber(int(pts.size()));
    for (size_t i = 0; i < pts.size(); ++i) c.Point[i + 1] = pts[i];
    return c;
  }
  int Count(TColor col, int row = -1) const {
    const QImage& img = pole->Image();
    const QRgb want = qRgb(col & 0xFF, (col >> 8) & 0xFF, (col >> 16) & 0xFF);
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
      if (row >= 0 && y != row) continue;
      for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
    }
    return n;
  }
  bool Dark(int x, int y) const { return qGray(pole->Image().pixel(x, y)) < 64; }
  void Mouse(QEvent::Type t, QPoint at, Qt::MouseButton b, Qt::MouseButtons held,
             Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent e(t, QPointF(at), pole->mapToGlobal(QPointF(at)), b, held, mods);
    QApplication::sendEvent(pole, &e);
  }
  // Waits (bounded) until a text paste has ended and its points are in.
  bool PasteEnded() {
    return QTest::qWaitFor([&] { return !pole->PasteJob().Running(); }, 20000);
  }
  QAction* Item(const QString& text) const {
    for (QAction* a : pole->DropDownMenu()->actions())
      if (a->text() == text) return a;
    return nullptr;
  }

  std::unique_ptr<QWidget> host;
  TPole* pole = nullptr;
};

constexpr TColor kRed = color::kRed, kGreen = color::kGreen, kBlue = color::kBlue;

// Saves a picture to $OX_SHOTS_DIR when that is set, for looking at.
void Shot(QWidget& w, const char* name) {
  const QString dir = QString::fromLocal8Bit(qgetenv("OX_SHOTS_DIR"));
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  w.grab().save(dir + "/" + name);
}

// The smallest rectangle holding every pixel of `img` for which `hit` holds.
template <typename Hit>
QRect Extent(const QImage& img, Hit hit) {
  QRect r;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (hit(img.pixel(x, y) & 0xFFFFFF)) r |= QRect(x, y, 1, 1);
  return r;
}

}  // namespace

TEST_F(PoleTest, GridLinesAndLabels) {
  pole->Paint();
  ASSERT_EQ(pole->Image().size(), QSize(906, 576));
  // y = 100 is clear of horizontal lines and labels. Thick zero line: 3 pixels around x = 453.
  for (int x : {452, 453, 454, 496}) EXPECT_TRUE(Dark(x, 100)) << x;
  for (int x : {451, 455, 495, 497}) EXPECT_FALSE(Dark(x, 100)) << x;
  std::vector<QString> texts;
  for (const auto& l : pole->GridLabelsDrawn())
    if (l.at.y() != 5 + 0 && l.at.x() != 5) texts.push_back(l.text);
  ASSERT_EQ(texts.size(), 21u);  // x labels: 0, 1..10, -1..-10
  EXPECT_EQ(texts[0], "0");
  EXPECT_EQ(texts[1], "1");
  EXPECT_EQ(texts[20], "-10");
  EXPECT_EQ(pole->GridLabelsDrawn()[1].at, QPoint(496, 576 - 16));

  pole->SetdX(0.5);
  pole->Paint();
  EXPECT_EQ(pole->GridLabelsDrawn()[1].text, "0.5");
  EXPECT_EQ(pole->GridLabelsDrawn()[2].text, "1.0");
  EXPECT_EQ(pole->GridLabelsDrawn()[3].text, "1.5");

  // View -12 .. -2 with step 5: lines at -10 and -5 only, all thin.
  pole->SetdX(5);
  pole->SetXmin(-12);
  pole->SetX0(-7);
  pole->Paint();
  std::vector<int> cols;
  for (int x = 1; x < 905; ++x)
    if (Dark(x, 200)) cols.push_back(x);  // row 200 is clear of horizontal lines and labels
  EXPECT_EQ(cols, (std::vector<int>{181, 634}));

  // Steps that cannot work are refused; a degenerate view paints the frame alone.
  pole->SetdX(0);
  pole->SetdX(-1);
  EXPECT_EQ(pole->dX(), 5);
  pole->SetX0(pole->Xmin());
  pole->Paint();
  EXPECT_TRUE(pole->GridLabelsDrawn().empty());
}

TEST_F(PoleTest, LabelTextsAfterZoomSteps) {
  // The step a zoom sets is the exact decimal step, so the labels carry just the decimals it needs.
  const struct {
    double half;  // the view starts as -half .. half both ways
    bool vertical;
    std::vector<void (TPole::*)()> steps;
    double step;
    std::vector<QString> labels;  // in drawing order
  } cases[] = {
      {0.5, false, {&TPole::ScaleHorizontHigh}, 0.1,
       {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "-0.1", "-0.2", "-0.3", "-0.4", "-0.5"}},
      {0.5, false, {&TPole::ScaleHorizontHigh, &TPole::ScaleHorizontLow}, 0.1,
       {"0", "0.1", "0.2", "0.3", "0.4", "-0.1", "-0.2", "-0.3", "-0.4"}},
      {0.05, false, {&TPole::ScaleHorizontHigh}, 0.01,
       {"0", "0.01", "0.02", "0.03", "0.04", "0.05", "-0.01", "-0.02", "-0.03", "-0.04", "-0.05"}},
      {0.05, true, {&TPole::ScaleVerticalHigh}, 0.01,
       {"0", "0.01", "0.02", "0.03", "0.04", "0.05", "-0.01", "-0.02", "-0.03", "-0.04", "-0.05"}},
      {5, false, {&TPole::ScaleHorizontLow}, 0.5,
       {"0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0", "-0.5", "-1.0", "-1.5", "-2.0", "-2.5",
        "-3.0", "-3.5", "-4.0"}},
      {25000, false, {&TPole::ScaleHorizontHigh}, 5000,
       {"0", "5,000", "10,000", "15,000", "20,000", "25,000", "-5,000", "-10,000", "-15,000", "-20,000",
        "-25,000"}},
  };
  for (const auto& c : cases) {
    pole->SetXmin(-c.half);
    pole->SetYmin(-c.half);
    pole->SetdX(c.half / 5);
    pole->SetdY(c.half / 5);
    for (auto step : c.steps) (pole->*step)();
    EXPECT_EQ(c.vertical ? pole->dY() : pole->dX(), c.step) << c.half;
    pole->Paint();
    std::vector<QString> texts;
    for (const auto& l : pole->GridLabelsDrawn())
      if ((l.at.x() == 5) == c.vertical) texts.push_back(l.text);
    EXPECT_EQ(texts, c.labels) << c.half << (c.vertical ? " vertical" : " horizontal");
    if (c.half == 0.5 && c.steps.size() == 1) Shot(*pole, "plot_zoom_0.5.png");
    if (c.half == 0.05 && !c.vertical) Shot(*pole, "plot_zoom_0.05.png");
  }
}

TEST_F(PoleTest, DotsAndMarkerAre2RAcross) {
  // 210 x 210 pixels over 21 units: 10 pixels a unit, pixel 105 is 0, grid lines on the units.
  pole->setGeometry(0, 0, 210, 210);
  Add({{1.5f, 1.5f}}, kRed, true, false, 3);     // pixel (120, 90)
  Add({{-3.5f, 1.5f}}, kBlue, true, false, 1);   // pixel (70, 90)
  pole->Paint();
  pole->Marker().SetBrush(QBrush(QColor(0, 0xFF, 0)));
  pole->Marker().SetPen(QPen(QColor(0, 0xFF, 0)));
  pole->MarkerMove(-2.5f, -2.5f);  // pixel (80, 130)
  pole->MarkerShow(true);
  const QImage shown = pole->grab().toImage();
  // The box (c - R, c + R) with its right and bottom edges left out.
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0xFF0000; }), QRect(117, 87, 6, 6));
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0x0000FF; }), QRect(69, 89, 2, 2));
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0x00FF00; }), QRect(70, 120, 20, 20));
  // An appended dot has the same size.
  pole->MarkerShow(false);
  pole->AddPointToLine(1, -6.5f, -6.5f);  // pixel (40, 170)
  EXPECT_EQ(Extent(pole->grab().toImage().copy(0, 150, 100, 60), [](QRgb c) { return c == 0xFF0000; }),
            QRect(37, 17, 6, 6));
}

TEST_F(PoleTest, SegmentsLeaveOutTheirEndPixel) {
  pole->setGeometry(0, 0, 210, 210);
  Add({{0.5f, 2.5f}, {4.5f, 2.5f}}, kRed, false, true);    // row 80, from 110 to 150
  Add({{4.5f, 3.5f}, {0.5f, 3.5f}}, kBlue, false, true);   // row 70, from 150 back to 110
  Add({{-3.5f, 0.5f}, {-3.5f, 4.5f}}, kGreen, false, true);  // column 70, from 100 up to 60
  pole->Paint();
  TCurve& appended = Add({{-6.5f, -2.5f}}, 0x00AA00AA, true, true, 0);
  pole->AddPointtoLastLine(-6.5f, -6.5f);  // column 40, from 130 down to 170, drawn at once
  ASSERT_EQ(appended.Number(), 2);
  const QImage shown = pole->grab().toImage();
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0xFF0000; }), QRect(110, 80, 40, 1));
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0x0000FF; }), QRect(111, 70, 40, 1));
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0x008000; }), QRect(70, 61, 1, 40));
  EXPECT_EQ(Extent(shown, [](QRgb c) { return c == 0xAA00AA; }), QRect(40, 130, 1, 40));
}

TEST_F(PoleTest, LinesAreTheSameWrittenDirectlyOrThroughQt) {
  // Lines go straight into a plain image; a clipped painter takes Qt's calls instead (a line along
  // an axis, or pixel by pixel). Both leave out the end pixel, whichever way the line runs.
  const std::vector<TPixelLine> lines{{2, 3, 30, 3},  {30, 6, 2, 6},   {4, 8, 4, 40},  {6, 40, 6, 8},
                                      {8, 8, 40, 21}, {40, 30, 9, 12}, {12, 44, 17, 9}, {-5, 46, 60, 46},
                                      {20, 20, 20, 20}};
  QImage direct(48, 48, QImage::Format_RGB32), viaQt(48, 48, QImage::Format_RGB32);
  direct.fill(Qt::white);
  viaQt.fill(Qt::white);
  {
    QPainter a(&direct), b(&viaQt);
    a.setPen(QPen(Qt::black, 0));
    b.setPen(QPen(Qt::black, 1));
    b.setClipRect(QRect(0, 0, 48, 48));
    ASSERT_TRUE(DirectTarget(a));
    ASSERT_FALSE(DirectTarget(b));
    PaintLines(a, lines);
    PaintLines(b, lines);
    // Outlines with a thin solid pen are written directly too: corners in any order, and boxes one
    // or two pixels across.
    for (QPainter* p : {&a, &b}) {
      p->setBrush(Qt::NoBrush);
      PaintRect(*p, 10, 12, 20, 30);
      PaintRect(*p, 45, 47, 33, 35);
      PaintRect(*p, 24, 24, 26, 27);
      PaintRect(*p, 28, 24, 29, 30);
      PaintRect(*p, -3, 44, 60, 60);
    }
  }
  EXPECT_TRUE(direct == viaQt);
  auto black = [&](int x, int y) { return (direct.pixel(x, y) & 0xFFFFFF) == 0; };
  EXPECT_TRUE(black(2, 3) && black(29, 3) && !black(30, 3));
  EXPECT_TRUE(black(30, 6) && black(3, 6) && !black(2, 6));
  EXPECT_TRUE(black(6, 40) && black(6, 9) && !black(6, 8));
  EXPECT_FALSE(black(20, 20));
}

TEST_F(PoleTest, RubberBandCoversTheDraggedPixels) {
  pole->setGeometry(0, 0, 210, 210);
  pole->Paint();
  pole->ocSelector();
  // Pressed at (100, 100): the band covers the pixels from the lower to the higher corner, the
  // higher edges left out, whichever way it was dragged.
  const struct { QPoint to; QRect want; } cases[] = {
      {{137, 121}, QRect(QPoint(100, 100), QPoint(136, 120))},
      {{73, 88}, QRect(QPoint(73, 88), QPoint(99, 99))},
  };
  for (const auto& [to, want] : cases) {
    Mouse(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    const QImage shown = pole->grab().toImage(), base = pole->BaseImage();
    QRect band;
    for (int y = 0; y < 210; ++y)
      for (int x = 0; x < 210; ++x)
        if (shown.pixel(x, y) != base.pixel(x, y)) band |= QRect(x, y, 1, 1);
    EXPECT_EQ(band, want) << to.x();
  }
}

TEST_F(PoleTest, DotAndSegmentRules) {
  // A dot on the left edge is not drawn; a dot of radius 0 is not drawn.
  Add({{-10.5f, 3.3f}}, kRed, true, false);
  Add({{3.3f, 3.3f}}, kGreen, true, false, 0);
  // In -> out is drawn (clipped); out -> out across the view is not.
  Add({{0, 4.3f}, {40, 4.3f}}, kBlue, false, true);
  Add({{-40, 5.3f}, {40, 5.3f}}, 0x00AA00AA, false, true);
  pole->Paint();
  EXPECT_EQ(Count(kRed), 0);
  EXPECT_EQ(Count(kGreen), 0);
  const int rowIn = pole->ViewMap().Py(4.3f), rowOut = pole->ViewMap().Py(5.3f);
  EXPECT_GE(Count(kBlue, rowIn), 905 - 453);
  EXPECT_EQ(Count(0x00AA00AA, rowOut), 0);
  // A point well inside gets its dot.
  Add({{2.2f, -3.3f}}, kRed, true, false, 3);
  pole->Paint();
  EXPECT_GT(Count(kRed), 20);
}

TEST_F(PoleTest, AppendDrawsAtOnceExceptInvisibleCurves) {
  pole->Paint();
  TCurve& vis = Add({}, kRed, true, true);
  pole->AddPointtoLastLine(1.1f, 1.1f);
  pole->AddPointtoLastLine(4.1f, 2.1f);
  EXPECT_EQ(vis.Number(), 2);
  EXPECT_GT(Count(kRed), 40);  // two dots and a segment, without a full repaint
  pole->AddPointToLine(0, 1, 1);  // out of range: nothing
  pole->AddPointToLine(5, 1, 1);
  EXPECT_EQ(vis.Number(), 2);

  TCurve& inv = Add({}, kBlue, false, true);
  pole->AddPointtoLastLine(-3.1f, -1.1f);
  pole->AddPointtoLastLine(-6.1f, -4.1f);
  EXPECT_EQ(inv.Number(), 2);
  EXPECT_EQ(Count(kBlue), 0);
  pole->Paint();
  EXPECT_GT(Count(kBlue), 60);  // segment only
}

TEST_F(PoleTest, OptimisedDrawingGivesTheSamePicture) {
  // A dense series (many points per pixel column) partly outside, dotted and solid variants.
  TCurve c;
  c.Color = kBlue;
  c.Radius = 2;
  const int n = 20000;
  c.SetNumber(n);
  uint32_t s = 1;
  for (int i = 1; i <= n; ++i) {
    s = s * 1664525u + 1013904223u;
    const double x = -12 + 24.0 * i / n;
    c.Point[i] = {float(x), float(6 * std::sin(x) + ((s >> 8) % 1000) / 400.0 - 1.25)};
  }
  c.Point[n / 2] = {1e30f, -1e30f};  // a wild point: the segments to it are clipped
  TViewMap m;
  m.W = 906;
  m.H = 576;
  for (auto [visible, solid, width, radius] : {std::tuple{true, false, 0, 2}, {false, true, 0, 2}, {true, true, 0, 1},
                                               {true, true, 2, 5}, {true, false, 1, 9}}) {
    c.Visible = visible;
    c.solid = solid;
    c.width = width;
    c.Radius = radius;
    QImage a(906, 576, QImage::Format_RGB32), b(906, 576, QImage::Format_RGB32);
    a.fill(Qt::white);
    b.fill(Qt::white);
    {
      QPainter pa(&a), pb(&b);
      TPole::DrawCurve(pa, c, m, QPen(Qt::black, 1), false);
      TPole::DrawCurve(pb, c, m, QPen(Qt::black, 1), true);
    }
    EXPECT_TRUE(a == b) << visible << solid << width << radius;
  }
}

TEST_F(PoleTest, FullPaintIsTheSameWithOrWithoutShortcuts) {
  // Frame, grid, labels (copied from the label cache once drawn) and curves, against the painter's
  // own calls; twice, so the second paint copies every label. Labels also cross the image's edges.
  Add({{-9, -9}, {0, 7}, {9, -2}}, kBlue, true, true);
  QFont big(QStringLiteral("DejaVu Sans"));
  big.setPixelSize(17);
  const struct { double dX; QFont font; QColor ground; } views[] = {
      {1, pole->NumberFont(), Qt::white}, {0.37, big, QColor(250, 250, 230)}, {2.5e-3, big, Qt::white}};
  for (const auto& v : views) {
    pole->SetdX(v.dX);
    pole->SetdY(v.dX);
    pole->SetNumberFont(v.font);
    pole->SetBrush(QBrush(v.ground));
    QImage last;
    for (bool optimised : {false, true, true}) {
      pole->SetOptimisedDrawing(optimised);
      pole->Paint();
      if (optimised) EXPECT_TRUE(pole->BaseImage() == last) << v.dX;
      last = pole->BaseImage().copy();
    }
    EXPECT_TRUE(pole->Image() == pole->BaseImage());
  }
}

TEST_F(PoleTest, MiddleDragPansTheView) {
  pole->Paint();
  Mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
  Mouse(QEvent::MouseMove, {110, 101}, Qt::NoButton, Qt::MiddleButton);
  Mouse(QEvent::MouseButtonRelease, {110, 101}, Qt::MiddleButton, Qt::NoButton);
  EXPECT_NEAR(pole->X0(), -0.2318, 1e-4);
  EXPECT_NEAR(pole->Xmin(), -10.5 - 0.2318, 1e-4);
  EXPECT_NEAR(pole->Y0(), 21.0 / 576, 1e-9);
  // Ending on the start row changes nothing.
  const double x0 = pole->X0(), y0 = pole->Y0();
  Mouse(QEvent::MouseButtonPress, {100, 100}, Qt::MiddleButton, Qt::MiddleButton);
  Mouse(QEvent::MouseButtonRelease, {140, 100}, Qt::MiddleButton, Qt::NoButton);
  EXPECT_EQ(pole->X0(), x0);
  EXPECT_EQ(pole->Y0(), y0);
}

TEST_F(PoleTest, KeysAndSelectorToggle) {
  pole->Paint();
  const double x0 = pole->X0();
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(host.get(), &left);  // the host window's keys reach the plot
  EXPECT_EQ(pole->X0(), x0 + 1);
  EXPECT_TRUE(pole->KeyDown(Qt::Key_Left, Qt::ShiftModifier));
  EXPECT_DOUBLE_EQ(pole->Xmin(), 1 - 1.2 * 10.5);
  EXPECT_EQ(pole->dX(), 2);

  QAction* sel = Item("Selector Enabled");
  QAction* del = Item("Delete");
  QAction* delOut = Item("Delete Outside");
  ASSERT_TRUE(sel && del && delOut);
  pole->KeyDown(Qt::Key_E, Qt::ControlModifier);
  EXPECT_TRUE(pole->SelectorEnabled());
  EXPECT_TRUE(sel->isChecked());
  EXPECT_TRUE(del->isVisible() && delOut->isVisible());
  pole->KeyDown(Qt::Key_E, Qt::ControlModifier);
  EXPECT_FALSE(pole->SelectorEnabled());
  EXPECT_FALSE(sel->isChecked());
  EXPECT_FALSE(del->isVisible() || delOut->isVisible());

  // C, E, V without Ctrl: handled (repaint), nothing else.
  Add({{1, 1}}, kRed, true, false);
  QGuiApplication::clipboard()->setText(QStringLiteral("1 2"));
  for (int k : {Qt::Key_C, Qt::Key_E, Qt::Key_V}) EXPECT_TRUE(pole->KeyDown(k, Qt::NoModifier));
  EXPECT_EQ(pole->N(), 1);
  EXPECT_FALSE(pole->SelectorEnabled());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1 2");
  EXPECT_FALSE(pole->KeyDown(Qt::Key_A, Qt::ControlModifier));
}

TEST_F(PoleTest, SelectorDeletions) {
  // 210 x 210 pixels over 21 units: 10 pixels a unit, pixel 105 is 0.
  pole->setGeometry(0, 0, 210, 210);
  pole->Paint();
  const std::vector<TMyPoint> pts{{0, 0}, {1, 1}, {2, 2}, {3, 1}, {1, 3}, {2, 1}};
  auto select = [&] {
    Mouse(QEvent::MouseButtonPress, {105, 105}, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, {125, 85}, Qt::NoButton, Qt::LeftButton);
  };
  auto xs = [](const TCurve& c) {
    std::vector<float> v;
    for (int i = 1; i <= c.Number(); ++i) v.push_back(c.Point[i].X * 10 + c.Point[i].Y);
    return v;
  };
  const struct { bool selection; bool outside; std::vector<float> want; } cases[] = {
      {true, false, {31, 13}},            // edges count as inside
      {true, true, {11}},                 // edge points go too
      {false, false, {11, 22, 31, 13, 21}},  // cleared selection: only (0, 0)
      {false, true, {}},
  };
  for (const auto& c : cases) {
    pole->ClearAll();
    TCurve& v = Add(pts, kRed, true, false);
    TCurve& hidden = Add(pts, kBlue, false, false);
    if (!pole->SelectorEnabled()) pole->ocSelector();
    if (c.selection) {
      select();
      EXPECT_FLOAT_EQ(pole->Selector().x2, 2);
      EXPECT_FLOAT_EQ(pole->Selector().y2, 2);
    } else {
      pole->KeyDown(Qt::Key_Escape, Qt::NoModifier);
    }
    pole->KeyDown(Qt::Key_Delete, c.outside ? Qt::ControlModifier : Qt::NoModifier);
    EXPECT_EQ(xs(v), c.want) << c.selection << c.outside;
    EXPECT_EQ(hidden.Number(), 6);
  }
}

TEST_F(PoleTest, MenuFollowsCurveCount) {
  QAction* copy = Item("Copy Curves");
  QAction* clear = Item("ClearAll");
  ASSERT_TRUE(copy && clear && Item("Paste") && Item("Curves Manager"));
  EXPECT_EQ(pole->DropDownMenu()->actions().size(), 10);
  EXPECT_FALSE(copy->isEnabled() || clear->isEnabled());
  pole->AddNewLine();
  EXPECT_TRUE(copy->isEnabled() && clear->isEnabled());
  pole->DeleteLastLine();
  EXPECT_FALSE(copy->isEnabled() || clear->isEnabled());
  pole->DeleteLastLine();  // on an empty plot: nothing
  EXPECT_EQ(pole->CurveBlock().size(), 1u);
  pole->AddNewLine(std::make_shared<TCurve>());
  EXPECT_TRUE(copy->isEnabled());
  pole->ocClearAll();
  EXPECT_FALSE(copy->isEnabled() || clear->isEnabled());
  EXPECT_EQ(pole->N(), 0);
}

TEST_F(PoleTest, CopyPasteDoublesTheList) {
  TCurve& a = Add({{1.5f, -2}, {3, 4}}, 0x123456, true, true, 3);
  a.Name = u"first";
  a.width = 2;
  TCurve& b = Add({}, kBlue, false, false, 0);
  b.Name = u"\u0416 second";
  pole->ocCopyAllCurves();
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasText());
  pole->ocPaste();
  ASSERT_EQ(pole->N(), 4);
  for (int i = 1; i <= 2; ++i) {
    const TCurve &o = *pole->CurveBlock()[i], &c = *pole->CurveBlock()[i + 2];
    EXPECT_EQ(c.Name, o.Name);
    EXPECT_EQ(c.Color, o.Color);
    EXPECT_EQ(c.solid, o.solid);
    EXPECT_EQ(c.Visible, o.Visible);
    EXPECT_EQ(c.Radius, o.Radius);
    EXPECT_EQ(c.width, o.width);
    EXPECT_EQ(c.Point, o.Point);
  }
  // Text and no text at all.
  QGuiApplication::clipboard()->setText(QStringLiteral("1.5 2.5\r\n3 4\r\n"));
  pole->ocPaste();
  ASSERT_TRUE(PasteEnded());
  ASSERT_EQ(pole->N(), 5);
  EXPECT_EQ(pole->CurveBlock()[5]->Point, (std::vector<TMyPoint>{{0, 0}, {1.5f, 2.5f}, {3, 4}}));
  QGuiApplication::clipboard()->clear();
  pole->ocPaste();
  ASSERT_TRUE(PasteEnded());
  ASSERT_EQ(pole->N(), 6);
  EXPECT_EQ(pole->CurveBlock()[6]->Number(), 0);

  // A block cut inside its second record: an error message, the curves read so far stay.
  std::vector<QString> messages;
  TPlotDialogs::Message = [&](QWidget*, const QString&, const QString& text) { messages.push_back(text); };
  std::string blk = EncodeCurveRecords({&a, &a});
  blk.resize(blk.size() - 3);
  auto* md = new QMimeData;
  md->setData(TPole::CF_MYFORMAT(), QByteArray(blk.data(), qsizetype(blk.size())));
  QGuiApplication::clipboard()->setMimeData(md);
  pole->ocPaste();
  ASSERT_EQ(pole->N(), 8);
  EXPECT_EQ(pole->CurveBlock()[7]->Point, a.Point);
  EXPECT_EQ(pole->CurveBlock()[8]->Number(), 1);  // the partly read one keeps its whole points
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains("ends inside"));

  // The list cleared while the paste runs (its points arrive only through the event queue, so the
  // clear always comes first): no dangling curve, the list stays empty. A second paste meanwhile
  // starts nothing, and Paste is off until the first has ended.
  std::string many;
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + " 1\r\n";
  QGuiApplication::clipboard()->setText(QString::fromStdString(many));
  const int before = pole->N();
  pole->ocPaste();
  pole->ocPaste();
  EXPECT_EQ(pole->N(), before + 1);
  EXPECT_FALSE(Item("Paste")->isEnabled());
  pole->ocClearAll();
  ASSERT_TRUE(PasteEnded());
  EXPECT_EQ(pole->N(), 0);
  EXPECT_TRUE(Item("Paste")->isEnabled());
}

TEST_F(PoleTest, MarkerAndNameStrip) {
  pole->Paint();
  pole->Marker().SetBrush(QBrush(QColor(0, 0xFF, 0)));
  pole->Marker().SetPen(QPen(QColor(0, 0xFF, 0)));
  pole->MarkerMove(2, 2);
  EXPECT_EQ(Count(0x00FF00), 0);
  pole->MarkerShow(true);
  EXPECT_GT(Count(0x00FF00), 200);
  pole->MarkerMove(10.5f, 0);  // on the edge: not drawn
  EXPECT_EQ(Count(0x00FF00), 0);

  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  pole->SetNameFont(f);
  pole->SetNameAxisEnable(true);
  const int nw = pole->NameWidth();
  EXPECT_EQ(nw, QFontMetrics(f).height() + 2);  // text height of "1" + 2
  EXPECT_EQ(pole->Image().size(), QSize(906 - nw, 576 - nw));
  // On the control the plot area sits at (NW, 0): the thick zero line moves right by NW.
  pole->MarkerShow(false);
  const QImage shown = pole->grab().toImage();
  const int zero = pole->ViewMap().Px(0);
  EXPECT_LT(qGray(shown.pixel(nw + zero, 100)), 64);
  EXPECT_GT(qGray(shown.pixel(zero - 2, 100)), 192);
  pole->SetNameAxisEnable(false);
  EXPECT_EQ(pole->NameWidth(), 0);
}
