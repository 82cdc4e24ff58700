#include "app/tfmcalibr.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "app/named.h"

TfmCalibr::TfmCalibr(const ox::Context& ctx, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ctx_(ctx) {
  setObjectName("fmCalibr");
  setWindowTitle("Calibration");
  move(20, 50);
  resize(158, 311);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);

  sGroupBox1 = Named(new QGroupBox("General prefences", this), "sGroupBox1");
  auto* g1 = new QVBoxLayout(sGroupBox1);
  sLabel3 = Named(new QLabel("Interface", sGroupBox1), "sLabel3");
  cbInterface = Named(new QComboBox(sGroupBox1), "cbInterface");
  cbInterface->addItems({"COM", "GPIB", "VISA"});
  sLabel1 = Named(new QLabel("COM Port", sGroupBox1), "sLabel1");
  edCOM = Named(new QLineEdit("COM1", sGroupBox1), "edCOM");
  sLabel2 = Named(new QLabel("N Points", sGroupBox1), "sLabel2");
  edPoints = Named(new QSpinBox(sGroupBox1), "edPoints");
  edPoints->setRange(0, 999);  // at most three characters
  edPoints->setValue(200);
  for (QWidget* w : {static_cast<QWidget*>(sLabel3), static_cast<QWidget*>(cbInterface),
                     static_cast<QWidget*>(sLabel1), static_cast<QWidget*>(edCOM),
                     static_cast<QWidget*>(sLabel2), static_cast<QWidget*>(edPoints)})
    g1->addWidget(w);
  root->addWidget(sGroupBox1);

  btStartStop = Named(new QPushButton("Start", this), "btStartStop");
  sGauge1 = Named(new QProgressBar(this), "sGauge1");
  sGauge1->setRange(0, 100);
  sGauge1->setValue(0);
  sGauge1->setFormat("%p%");
  root->addWidget(btStartStop);
  root->addWidget(sGauge1);

  sGroupBox2 = Named(new QGroupBox("Post process", this), "sGroupBox2");
  auto* g2 = new QGridLayout(sGroupBox2);
  edPercent = Named(new QSpinBox(sGroupBox2), "edPercent");
  edPercent->setRange(0, 100);
  edPercent->setValue(10);
  sLabel5 = Named(new QLabel("%", sGroupBox2), "sLabel5");
  btDelete = Named(new QPushButton("Delete", sGroupBox2), "btDelete");
  btCalculate = Named(new QPushButton("Calculate", sGroupBox2), "btCalculate");
  g2->addWidget(edPercent, 0, 0);
  g2->addWidget(sLabel5, 0, 1);
  g2->addWidget(btDelete, 1, 0, 1, 2);
  g2->addWidget(btCalculate, 2, 0, 1, 2);
  root->addWidget(sGroupBox2);

  sGroupBox3 = Named(new QGroupBox("Error", this), "sGroupBox3");
  auto* g3 = new QVBoxLayout(sGroupBox3);
  lbDAC = Named(new QLabel("DAC=", sGroupBox3), "lbDAC");
  lbADC = Named(new QLabel("ADC=", sGroupBox3), "lbADC");
  g3->addWidget(lbDAC);
  g3->addWidget(lbADC);
  root->addWidget(sGroupBox3);

  btClose = Named(new QPushButton("Close", this), "btClose");
  root->addWidget(btClose);

  CalculateTimer = Named(new QTimer(this), "CalculateTimer");
  CalculateTimer->setInterval(int(ctx_.clock->ToRealMs(200)));

  connect(cbInterface, &QComboBox::currentIndexChanged, this, &TfmCalibr::cbInterfaceChange);
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfmCalibr::cbInterfaceChange(int index) {
  static const char* const labels[] = {"COM Port", "GPIB Address", "Visa Name"};
  static const char* const defaults[] = {"COM1", "22", "V7_78"};
  if (index < 0 || index > 2) return;
  sLabel1->setText(labels[index]);
  edCOM->setText(defaults[index]);
}

void TfmCalibr::ApplySettings(const CalibrSettings& settings) {
  // The interface first: its change handler puts a default address that the stored one replaces.
  cbInterface->setCurrentIndex(qBound(0, settings.Interface, cbInterface->count() - 1));
  edCOM->setText(settings.Address);
  edPoints->setValue(settings.Points.toInt());
}

CalibrSettings TfmCalibr::Settings() const {
  return {cbInterface->currentIndex(), edCOM->text(), edPoints->text()};
}

void TfmCalibr::Calibration(int tag) { Tag = tag; }
