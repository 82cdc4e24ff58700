/*
 * Draws a calibration sweep in a frameless window: a plot with a DAC curve and an ADC curve, each
 * against the meter reading, plus a status bar of the latest readings. The calibration window
 * calls BeginSweep to clear the plot and set the view, then AddSweepPoint for each new point and
 * ShowReadings for the status text. After outlier deletion it calls ShowSweep to redraw both
 * curves from the sweep model. The window refuses to close while CanClosed is false.
 */
#include "calibration/tfmgraph.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

#include "plot/curve.h"
#include "plot/pole.h"

TfmGraph::TfmGraph(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("fmGraph");
  setWindowTitle("Graph");
  resize(906, 595);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  // The calibration window clears the plot, adds its two curves and sets the view per sweep.
  Pole1 = new ox::plot::TPole(this);
  Pole1->setObjectName("Pole1");
  Pole1->resize(906, 576);
  Pole1->SetXmin(-10.5);
  Pole1->SetYmin(-10.5);
  Pole1->SetdX(1);
  Pole1->SetdY(1);
  Pole1->SetN(0);
  Pole1->Marker().SetRadius(10);
  Pole1->Marker().SetBrush(QBrush(Qt::black));
  Pole1->Marker().SetVisible(false);
  Pole1->SetNumberLineX(10);
  Pole1->SetNumberLineY(10);
  Pole1->SetSelectorEnabled(false);
  Pole1->SetNameX("Axis - X");
  Pole1->SetNameY("Axis - Y");
  Pole1->SetNameAxisEnable(false);
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);  // height -11: 11-pixel characters
  Pole1->SetNumberFont(tahoma);
  Pole1->SetNameFont(tahoma);
  Pole1->SetOpacity(200);
  root->addWidget(Pole1, 1);
  sStatusBar1 = new QStatusBar(this);
  sStatusBar1->setObjectName("sStatusBar1");
  const char* texts[4] = {"ADC=", "DAC=", "HP=", ""};
  const int widths[4] = {200, 200, 200, 50};
  for (int i = 0; i < 4; ++i) {
    Panels[i] = new QLabel(texts[i], sStatusBar1);
    Panels[i]->setFixedWidth(widths[i]);
    sStatusBar1->addWidget(Panels[i]);
  }
  root->addWidget(sStatusBar1);
}

// ClearAll drops earlier curves, then two AddNewLine calls make CurveBlock()[1] and [2]. The DAC
// curve is added first and the ADC curve last, and AddSweepPoint relies on that order.
void TfmGraph::BeginSweep(double x0, double y0, double ymin) {
  Pole1->ClearAll();
  Pole1->AddNewLine();
  auto& dac = *Pole1->CurveBlock()[1];
  dac.Color = 0x008000;  // green
  dac.solid = true;
  dac.Visible = true;
  dac.Name = u"X=DAC Y=HP";
  Pole1->AddNewLine();
  auto& adc = *Pole1->CurveBlock()[2];
  adc.Color = 0xFF0000;  // blue, in blue-green-red order
  adc.solid = true;
  adc.Visible = true;
  adc.Name = u"X=ADC Y=HP";
  Pole1->SetX0(x0);
  Pole1->SetXmin(-2);
  Pole1->SetY0(y0);
  Pole1->SetYmin(ymin);
  Pole1->ScaleHorizontHigh();
  Pole1->ScaleHorizontLow();
  Pole1->ScaleVerticalHigh();
  Pole1->ScaleVerticalLow();
  Pole1->Paint();
}

void TfmGraph::AddSweepPoint(const ox::calibration::CalPoint& dac, const ox::calibration::CalPoint& adc) {
  // Returns without drawing while Pole1->N() is below 2; ShowSweep has the same guard.
  if (Pole1->N() < 2) return;
  ox::plot::TCurve& d = *Pole1->CurveBlock()[1];
  // Curve points are 1-based: a curve holding 3 points takes its next one at Point[4]. The DAC
  // point is written by hand because AddPointtoLastLine reaches only the last-added curve, the ADC
  // one.
  const int n = d.Number() + 1;
  d.SetNumber(n);
  d.Point[n].X = float(dac.x);
  d.Point[n].Y = float(dac.y);
  Pole1->Paint();
  Pole1->AddPointtoLastLine(float(adc.x), float(adc.y));
}

void TfmGraph::ShowSweep(const ox::calibration::SweepModel& sweep) {
  if (Pole1->N() < 2) return;
  const std::vector<ox::calibration::CalPoint>* curves[2] = {&sweep.Dac(), &sweep.Adc()};
  for (int curve = 1; curve <= 2; ++curve) {
    const auto& points = *curves[curve - 1];
    ox::plot::TCurve& c = *Pole1->CurveBlock()[curve];
    // The count and points are replaced from the model, model index i going to Point[i + 1], so
    // deleted points vanish from the plot.
    c.SetNumber(int(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      c.Point[i + 1].X = float(points[i].x);
      c.Point[i + 1].Y = float(points[i].y);
    }
  }
  Pole1->Paint();
}

void TfmGraph::ShowReadings(const QString& adc, const QString& dac, const QString& meter) {
  Panels[0]->setText("ADC=" + adc);
  Panels[1]->setText("DAC=" + dac);
  Panels[2]->setText("HP=" + meter);
}

void TfmGraph::closeEvent(QCloseEvent* event) {
  // The calibration window sets CanClosed false when it opens the graph and true just before
  // closing it, so the user cannot close the graph alone.
  if (CanClosed) event->accept();
  else event->ignore();
}
