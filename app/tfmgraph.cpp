/*
 * Builds a frameless window holding the calibration plot Pole1 and a status bar of four
 * fixed-width panels. The window refuses to close until CanClosed is true. The calibration window
 * drives it: it clears the plot, adds its curves, sets the view for each sweep and fills panels 0
 * to 2 with the ADC, DAC and meter readings.
 */
#include "app/tfmgraph.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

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
  // The plot starts with no curves; each sweep adds its own two.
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
  // The fourth panel stays empty and narrow.
  const char* texts[4] = {"ADC=", "DAC=", "HP=", ""};
  const int widths[4] = {200, 200, 200, 50};
  for (int i = 0; i < 4; ++i) {
    Panels[i] = new QLabel(texts[i], sStatusBar1);
    Panels[i]->setFixedWidth(widths[i]);
    sStatusBar1->addWidget(Panels[i]);
  }
  root->addWidget(sStatusBar1);
}

void TfmGraph::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open while a calibration needs it.
  if (CanClosed) event->accept();
  else event->ignore();
}
