// plot-demo: a window with a TPole showing two curves of a few thousand points, for looking at it.
// Usage: plot-demo [--grab FILE.png] [--shots DIR]  (--shots saves the plot, the curve manager,
// the scaling dialog and the colour popup as PNG files and quits)
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <cmath>

#include "plot/colorrows.h"
#include "plot/curvemanager.h"
#include "plot/pole.h"

using namespace ox::plot;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString grab, shots;
  // Each flag takes the next argument as its value; the i + 1 < argc bound ignores a flag in last
  // place.
  for (int i = 1; i + 1 < argc; ++i) {
    if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--grab")) grab = QString::fromLocal8Bit(argv[i + 1]);
    if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--shots")) shots = QString::fromLocal8Bit(argv[i + 1]);
  }

  QWidget w;
  w.setWindowTitle(QStringLiteral("plot-demo"));
  w.resize(906, 576);
  auto* pole = new TPole(&w);
  pole->setGeometry(0, 0, 906, 576);
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(11);
  pole->SetNumberFont(f);
  pole->SetNameFont(f);
  pole->SetX0(5);
  pole->SetXmin(-0.5);
  pole->SetY0(0);
  pole->SetYmin(-1.6);
  pole->SetdX(0.5);
  pole->SetdY(0.2);

  pole->AddNewLine();
  // Curves start at index 1 of the block, so the two AddNewLine calls fill slots 1 and 2.
  TCurve& a = *pole->CurveBlock()[1];
  a.Name = u"sine";
  a.Color = color::kBlue;
  a.solid = true;
  a.Radius = 2;
  pole->AddNewLine();
  TCurve& b = *pole->CurveBlock()[2];
  b.Name = u"noisy cosine";
  b.Color = color::kRed;
  b.Radius = 1;
  uint32_t seed = 12345;
  // A fixed seed makes every run draw the same noise. (seed >> 8) / 2^24 lies in [0, 1), so the
  // result lies in [-0.5, 0.5) and shifts the cosine by at most 0.1 either way.
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / double(1 << 24) - 0.5;
  };
  const int n = 3000;
  a.SetNumber(n);
  b.SetNumber(n);
  // Points fill indices 1..n, so x runs from 10/3000 up to 10.
  for (int i = 1; i <= n; ++i) {
    const double x = 10.0 * i / n;
    a.Point[i] = {float(x), float(std::sin(x))};
    b.Point[i] = {float(x), float(0.8 * std::cos(1.7 * x) + 0.2 * noise())};
  }
  pole->SetNameAxisEnable(true);
  pole->MarkerMove(3, std::sin(3.0f));
  pole->Marker().SetRadius(6);
  pole->MarkerShow(true);
  pole->Paint();
  w.show();
  if (!grab.isEmpty()) {
    // The zero-delay timer fires once the event loop runs, so the window has been shown and laid
    // out before it is grabbed.
    QTimer::singleShot(0, [&] {
      w.grab().save(grab);
      app.quit();
    });
  }
  if (!shots.isEmpty()) {
    QTimer::singleShot(0, [&] {
      w.grab().save(shots + "/plot-demo.png");
      TCustomCurveManager* m = pole->CurveManager();
      // The manager gets the plot's block; show then fills its list from that block, so row 1 (the
      // noisy cosine) exists only after show.
      m->SetCurveBlock(pole->CurveBlock());
      m->show();
      m->ListBox->item(1)->setSelected(true);
      m->grab().save(shots + "/curve-manager.png");
      TShiftForm shift;
      shift.show();
      shift.grab().save(shots + "/scaling-dialog.png");
      TColorForm colours;
      colours.show();
      colours.grab().save(shots + "/colour-popup.png");
      app.quit();
    });
  }
  return app.exec();
}
