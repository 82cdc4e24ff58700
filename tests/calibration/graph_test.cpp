// The graph window's plot as the calibration window finds it, and what a sweep looks like on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <cmath>

#include "calibration/tfmgraph.h"
#include "plot/pole.h"

TEST(GraphWindow, PlotStartsEmptyWithTheCalibrationViewAndDrawsASweep) {
  static int argc = 1;
  static char name[] = "test_gui_graph";
  static char* argv[] = {name, nullptr};
  if (!qApp) new QApplication(argc, argv);
  TfmGraph graph;
  ox::plot::TPole* pole = graph.findChild<ox::plot::TPole*>("Pole1");
  ASSERT_NE(pole, nullptr);
  EXPECT_EQ(pole, graph.Pole1);
  EXPECT_EQ(pole->N(), 0);
  EXPECT_DOUBLE_EQ(pole->Xmin(), -10.5);
  EXPECT_DOUBLE_EQ(pole->Ymin(), -10.5);
  EXPECT_DOUBLE_EQ(pole->dX(), 1);
  EXPECT_DOUBLE_EQ(pole->dY(), 1);
  EXPECT_FALSE(pole->Marker().Visible());
  EXPECT_EQ(pole->Marker().Radius(), 10);
  EXPECT_FALSE(pole->SelectorEnabled());
  EXPECT_FALSE(pole->NameAxisEnable());
  EXPECT_EQ(pole->Opacity(), 200);
  EXPECT_FALSE(graph.CanClosed);
  // Grid numbers and axis names in "Tahoma" with 11-pixel characters.
  for (const QFont* f : {&pole->NumberFont(), &pole->NameFont()}) {
    EXPECT_EQ(f->family(), "Tahoma");
    EXPECT_EQ(f->pixelSize(), 11);
  }

  // A sweep as the calibration window draws it: two curves growing point by point.
  graph.resize(906, 595);
  graph.show();
  pole->AddNewLine();
  pole->AddNewLine();
  for (int i = 0; i <= 20; ++i) {
    const float set = -10 + i;
    pole->AddPointToLine(1, set, set * 0.998f + 0.01f);
    pole->AddPointToLine(2, set, set * 1.003f - 0.02f);
  }
  pole->Paint();
  EXPECT_EQ(pole->N(), 2);
  const QImage& img = pole->Image();
  ASSERT_FALSE(img.isNull());
  // Something other than the background was drawn along the diagonal.
  int drawn = 0;
  for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x) {
    for (int y = 0; y < img.height(); ++y) {
      if (img.pixel(x, y) != img.pixel(1, 1)) ++drawn;
    }
  }
  EXPECT_GT(drawn, 0);

  // The calibration's view (codes 0..65536 across): every grid number lies whole inside the
  // plot, the last one on the right included.
  graph.BeginSweep(32768, 0, -15);
  pole->Paint();
  const QFontMetrics fm(pole->NumberFont());
  ASSERT_FALSE(pole->GridLabelsDrawn().empty());
  for (const auto& label : pole->GridLabelsDrawn()) {
    EXPECT_GE(label.at.x(), 0) << label.text.toStdString();
    EXPECT_LE(label.at.x() + fm.horizontalAdvance(label.text), pole->Image().width()) << label.text.toStdString();
  }

  const QByteArray shots = qgetenv("OX_SHOTS_DIR");
  if (!shots.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(shots));
    graph.grab().save(QString::fromLocal8Bit(shots) + "/graph.png");
  }
}
