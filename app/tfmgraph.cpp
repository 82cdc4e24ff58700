#include "app/tfmgraph.h"

#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

TfmGraph::TfmGraph(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName("fmGraph");
  setWindowTitle("Graph");
  resize(906, 595);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->addStretch(1);  // the plot Pole1 takes this place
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

void TfmGraph::closeEvent(QCloseEvent* event) {
  if (CanClosed) event->accept();
  else event->ignore();
}
