// TPole painting: a full Paint of one curve (10^3 .. 10^6 points, solid line or dots) and one
// AddPointtoLastLine on curves of 10^2, 10^4 and 10^6 points, each as a ratio to the same drawing
// with plain QPainter calls and, when built with it, to a QCustomPlot replot of the same curve.
#include <QApplication>
#include <QPainter>
#include <cmath>

#include "bench/plot/ratios.h"
#include "plot/pole.h"
#ifdef OX_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

using namespace ox::plot;

namespace {

constexpr int kW = 906, kH = 576;

// A logged reading: a slow sine with noise, x rising over the view.
std::vector<TMyPoint> Data(size_t n) {
  std::vector<TMyPoint> p(n);
  uint32_t s = 7;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const double x = -10 + 20.0 * i / n;
    p[i] = {float(x), float(6 * std::sin(x) + ((s >> 8) % 1000) / 500.0 - 1)};
  }
  return p;
}

bool Solid(int kind) { return kind == 0; }

std::unique_ptr<TPole> MakePole(QWidget& host, size_t n, int kind) {
  auto pole = std::make_unique<TPole>(&host);
  pole->setGeometry(0, 0, kW, kH);
  pole->AddNewLine();
  TCurve& c = *pole->CurveBlock()[1];
  c.solid = Solid(kind);
  c.Visible = !Solid(kind);
  c.Radius = 2;
  auto d = Data(n);
  c.SetNumber(int(n));
  std::copy(d.begin(), d.end(), c.Point.begin() + 1);
  return pole;
}

void BM_PolePaint(benchmark::State& st) {
  QWidget host;
  host.resize(kW, kH);
  auto pole = MakePole(host, st.range(0), st.range(1));
  for (auto _ : st) pole->Paint();
}

// The same picture drawn directly: background, frame, every segment or every dot.
void BM_QPainterPaint(benchmark::State& st) {
  const auto d = Data(st.range(0));
  const bool solid = Solid(st.range(1));
  TViewMap m;
  m.W = kW;
  m.H = kH;
  QImage img(kW, kH, QImage::Format_RGB32);
  std::vector<QPointF> pts(d.size());
  for (auto _ : st) {
    QPainter p(&img);
    p.fillRect(img.rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(0, 0, kW - 1, kH - 1);
    p.setPen(QPen(Qt::blue, 0));
    p.setBrush(Qt::blue);
    for (size_t i = 0; i < d.size(); ++i) pts[i] = QPointF(m.Px(d[i].X), m.Py(d[i].Y));
    if (solid) p.drawPolyline(pts.data(), int(pts.size()));
    else
      for (const QPointF& q : pts) p.drawEllipse(QRectF(q.x() - 2, q.y() - 2, 4, 4));
  }
}

void BM_PoleAppend(benchmark::State& st) {
  QWidget host;
  host.resize(kW, kH);
  auto pole = MakePole(host, st.range(0), 1);
  pole->CurveBlock()[1]->solid = true;
  // Steady state: the point array's next doubling (amortised O(1), but one 8 MB copy at 10^6
  // that a run of some 10^5 appends cannot amortise) happens before the clock starts, through the
  // curve's own growth; the doubled array's fresh second half is still to be touched by appends.
  TCurve& c = *pole->CurveBlock()[1];
  c.Point.shrink_to_fit();
  c.SetNumber(c.Number() + 1);
  c.SetNumber(c.Number() - 1);
  pole->Paint();
  uint32_t i = 0;
  for (auto _ : st) {
    ++i;
    pole->AddPointtoLastLine(float(-9 + (i % 1800) * 0.01), float((i * 37 % 1000) * 0.01 - 5));
  }
}

// What the steady state above leaves out: the point array's growth when an append finds it full
// (a copy of every point into an array twice the size), once per n appends at n points.
void BM_PointGrowth(benchmark::State& st) {
  const int n = int(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    TCurve c;
    c.SetNumber(n);
    c.Point.shrink_to_fit();
    st.ResumeTiming();
    c.SetNumber(n + 1);
    benchmark::DoNotOptimize(c.Point.data());
    st.PauseTiming();
    c = TCurve();
    st.ResumeTiming();
  }
}

void BM_QPainterAppend(benchmark::State& st) {
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setPen(QPen(Qt::blue, 0));
  p.setBrush(Qt::blue);
  uint32_t i = 0;
  QPointF last(100, 100);
  for (auto _ : st) {
    ++i;
    const QPointF q(50 + (i % 800), 50 + (i * 37 % 400));
    p.drawEllipse(QRectF(q.x() - 2, q.y() - 2, 4, 4));
    p.drawLine(last, q);
    last = q;
  }
}

#ifdef OX_HAVE_QCUSTOMPLOT
std::unique_ptr<QCustomPlot> MakeQcp(size_t n, int kind) {
  auto plot = std::make_unique<QCustomPlot>();
  plot->resize(kW, kH);
  plot->setNotAntialiasedElements(QCP::aeAll);
  QCPGraph* g = plot->addGraph();
  const auto d = Data(n);
  QVector<double> x(static_cast<qsizetype>(n)), y(static_cast<qsizetype>(n));
  for (size_t i = 0; i < n; ++i) {
    x[int(i)] = d[i].X;
    y[int(i)] = d[i].Y;
  }
  g->setData(x, y, true);
  g->setPen(QPen(Qt::blue, 0));
  if (!Solid(kind)) {
    g->setLineStyle(QCPGraph::lsNone);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
  }
  plot->xAxis->setRange(-10.5, 10.5);
  plot->yAxis->setRange(-10.5, 10.5);
  return plot;
}

void BM_QcpReplot(benchmark::State& st) {
  auto plot = MakeQcp(st.range(0), st.range(1));
  for (auto _ : st) plot->replot(QCustomPlot::rpImmediateRefresh);
}

// QCustomPlot's way of showing a new reading: add the point, replot.
void BM_QcpAppend(benchmark::State& st) {
  auto plot = MakeQcp(st.range(0), 0);
  uint32_t i = 0;
  for (auto _ : st) {
    ++i;
    plot->graph(0)->addData(10 + i * 1e-6, 0);
    plot->replot(QCustomPlot::rpImmediateRefresh);
  }
}
#endif

void PaintArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int n : {1000, 10000, 100000, 1000000}) b->Args({n, kind});
  b->Unit(benchmark::kMillisecond)->MinTime(0.1);
}
void AppendArgs(benchmark::internal::Benchmark* b) {
  for (int n : {100, 10000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond)->MinTime(0.1);
}

}  // namespace

BENCHMARK(BM_PolePaint)->Apply(PaintArgs);
BENCHMARK(BM_QPainterPaint)->Apply(PaintArgs);
BENCHMARK(BM_PoleAppend)->Apply(AppendArgs);
BENCHMARK(BM_QPainterAppend)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
BENCHMARK(BM_PointGrowth)->Arg(1000000)->Unit(benchmark::kMicrosecond)->MinTime(0.1);
#ifdef OX_HAVE_QCUSTOMPLOT
BENCHMARK(BM_QcpReplot)->Apply(PaintArgs);
BENCHMARK(BM_QcpAppend)->Apply(AppendArgs);
#endif

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  ox::bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const std::string mt = "/min_time:0.100";
  std::printf("\nratios (TPole time / peer time; lower is faster)\n");
  for (int kind : {0, 1})
    for (const char* n : {"1000", "10000", "100000", "1000000"}) {
      const std::string args = std::string(n) + "/" + std::to_string(kind) + mt;
      const std::string what = std::string("Paint ") + n + (kind == 0 ? " solid" : " dotted");
      rep.Ratio(what + " vs QPainter", "BM_PolePaint/" + args, "BM_QPainterPaint/" + args);
      rep.Ratio(what + " vs QCustomPlot replot", "BM_PolePaint/" + args, "BM_QcpReplot/" + args);
    }
  for (const char* n : {"100", "10000", "1000000"}) {
    const std::string what = std::string("AddPointtoLastLine on ") + n;
    rep.Ratio(what + " vs QPainter", "BM_PoleAppend/" + std::string(n) + mt, "BM_QPainterAppend" + mt);
    rep.Ratio(what + " vs QCustomPlot add+replot", "BM_PoleAppend/" + std::string(n) + mt,
              "BM_QcpAppend/" + std::string(n) + mt);
  }
  const double a2 = rep.Time("BM_PoleAppend/100" + mt), a6 = rep.Time("BM_PoleAppend/1000000" + mt);
  if (a2 > 0) std::printf("append cost at 10^6 / at 10^2: %.3f (goal: within 1.2)\n", a6 / a2);

  // The table's rows: a full Paint against QCustomPlot's replot of the same curve (CPU time).
  for (int kind : {0, 1})
    for (const char* n : {"1000", "10000", "100000", "1000000"}) {
      const std::string args = std::string(n) + "/" + std::to_string(kind) + mt;
      const double ours = rep.Time("BM_PolePaint/" + args), peer = rep.Time("BM_QcpReplot/" + args);
      ox::bench::GoalRow(std::string("Paint, ") + (kind == 0 ? "solid" : "dots") + ", " + n + " points",
                         ox::bench::Ms(ours), peer > 0 ? "QCustomPlot replot " + ox::bench::Ms(peer) : "n/a",
                         peer > 0 ? ours / peer : 0, 1.0);
    }
  ox::bench::GoalRow("AddPointtoLastLine at 10^6 points", ox::bench::Ms(a6 / 1e3),
                     "same at 10^2 " + ox::bench::Ms(a2 / 1e3), a2 > 0 ? a6 / a2 : 0, 1.2);
  // The same with the array's growth at 10^6 spread over the 10^6 appends that fill the doubled
  // array (at 10^2 left out, which can only raise the ratio: the small timings there are mostly
  // the benchmark's own pausing).
  const double g6 = rep.Time("BM_PointGrowth/1000000" + mt) / 1e6;
  ox::bench::GoalRow("AddPointtoLastLine at 10^6, growth included", ox::bench::Ms((a6 + g6) / 1e3),
                     "same at 10^2 " + ox::bench::Ms(a2 / 1e3), a2 > 0 ? (a6 + g6) / a2 : 0, 1.2);
  benchmark::Shutdown();
  return 0;
}
