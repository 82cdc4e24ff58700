#include "calibration/tfmcalibr.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include "calibration/core/meter_text.h"
#include "calibration/tfmgraph.h"
#include "plot/pole.h"
#include "protocol/document.h"
#include "ui/core/numtext.h"
#include "ui/named.h"
#include "ui/numberedit.h"
#include "ui/pagehost.h"

namespace cal = ox::calibration;

namespace {

QString Num(double v) { return QString::fromStdString(ox::app::FormatNumber(v, DecimalSeparator())); }

// The limit that sets the vertical view of each channel kind (page 2's edCH1MAXU, edCH1MAXI,
// edCH2MAXU, edCH2MAXI).
float ChannelLimit(const ox::protocol::TLimitsData& l, int tag) {
  const float limits[4] = {l.CH1_MAX_U, l.CH1_MAX_I, l.CH2_MAX_U, l.CH2_MAX_I};
  return limits[tag];
}

}  // namespace

TfmCalibr::TfmCalibr(PageHost& host, TfmGraph& graph, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), host_(host), ctx_(host.context()), graph_(graph) {
  setObjectName("fmCalibr");
  setWindowTitle("Calibration");
  move(20, 50);
  resize(158, 311);
  // A narrow tool window: label and control share a row, buttons pair up.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(3, 3, 3, 3);
  root->setSpacing(3);
  auto compact = [](QLayout* l) {
    l->setContentsMargins(4, 2, 4, 4);
    l->setSpacing(3);
  };

  sGroupBox1 = Named(new QGroupBox("General prefences", this), "sGroupBox1");
  auto* g1 = new QGridLayout(sGroupBox1);
  compact(g1);
  sLabel3 = Named(new QLabel("Interface", sGroupBox1), "sLabel3");
  cbInterface = Named(new QComboBox(sGroupBox1), "cbInterface");
  cbInterface->addItems({"COM", "GPIB", "VISA"});
  sLabel1 = Named(new QLabel("COM Port", sGroupBox1), "sLabel1");
  edCOM = Named(new QLineEdit("COM1", sGroupBox1), "edCOM");
  sLabel2 = Named(new QLabel("N Points", sGroupBox1), "sLabel2");
  edPoints = Named(new QSpinBox(sGroupBox1), "edPoints");
  edPoints->setRange(0, 999);  // at most three characters
  edPoints->setValue(200);
  g1->addWidget(sLabel3, 0, 0);
  g1->addWidget(cbInterface, 0, 1);
  g1->addWidget(sLabel1, 1, 0, 1, 2);
  g1->addWidget(edCOM, 2, 0, 1, 2);
  g1->addWidget(sLabel2, 3, 0);
  g1->addWidget(edPoints, 3, 1);
  root->addWidget(sGroupBox1);

  btStartStop = Named(new QPushButton("Start", this), "btStartStop");
  sGauge1 = Named(new QProgressBar(this), "sGauge1");
  sGauge1->setRange(0, 100);
  sGauge1->setValue(0);
  sGauge1->setFormat("%p%");
  sGauge1->setMaximumHeight(16);
  root->addWidget(btStartStop);
  root->addWidget(sGauge1);

  sGroupBox2 = Named(new QGroupBox("Post process", this), "sGroupBox2");
  auto* g2 = new QGridLayout(sGroupBox2);
  compact(g2);
  edPercent = Named(new QSpinBox(sGroupBox2), "edPercent");
  edPercent->setRange(0, 100);
  edPercent->setValue(10);
  sLabel5 = Named(new QLabel("%", sGroupBox2), "sLabel5");
  btDelete = Named(new QPushButton("Delete", sGroupBox2), "btDelete");
  btCalculate = Named(new QPushButton("Calculate", sGroupBox2), "btCalculate");
  edPercent->setMaximumWidth(48);
  g2->addWidget(edPercent, 0, 0);
  g2->addWidget(sLabel5, 0, 1);
  g2->addWidget(btDelete, 0, 2);
  g2->addWidget(btCalculate, 1, 0, 1, 3);
  root->addWidget(sGroupBox2);

  sGroupBox3 = Named(new QGroupBox("Error", this), "sGroupBox3");
  auto* g3 = new QVBoxLayout(sGroupBox3);
  compact(g3);
  lbDAC = Named(new QLabel("DAC=", sGroupBox3), "lbDAC");
  lbADC = Named(new QLabel("ADC=", sGroupBox3), "lbADC");
  g3->addWidget(lbDAC);
  g3->addWidget(lbADC);
  root->addWidget(sGroupBox3);

  btClose = Named(new QPushButton("Close", this), "btClose");
  root->addWidget(btClose);
  root->addStretch(1);

  CalculateTimer = Named(new QTimer(this), "CalculateTimer");
  CalculateTimer->setInterval(int(ctx_.clock->ToRealMs(200)));

  connect(cbInterface, &QComboBox::currentIndexChanged, this, &TfmCalibr::cbInterfaceChange);
  connect(btStartStop, &QPushButton::clicked, this, &TfmCalibr::btStartStopClick);
  connect(btCalculate, &QPushButton::clicked, this, &TfmCalibr::btCalculateClick);
  connect(btDelete, &QPushButton::clicked, this, &TfmCalibr::btDeleteClick);
  connect(CalculateTimer, &QTimer::timeout, this, &TfmCalibr::CalculateTimerTimer);
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);
}

TfmCalibr::~TfmCalibr() {
  if (ReadThread) Stop();
}

void TfmCalibr::LoadMeterLibraries(const MeterLibraries& libraries) {
  if (!libraries.GpibLibrary.isEmpty()) gpib_.Load(libraries.GpibLibrary.toStdString());
  if (!libraries.VisaLibrary.isEmpty()) visa_library_ = libraries.VisaLibrary.toStdString();
}

void TfmCalibr::cbInterfaceChange(int index) {
  static const char* const labels[] = {"COM Port", "GPIB Address", "Visa Name"};
  static const char* const defaults[] = {"COM1", "22", "V7_78"};
  if (index < 0 || index > 2) return;
  sLabel1->setText(labels[index]);
  edCOM->setText(index == 0 && !simulated_port_.isEmpty() ? simulated_port_ : QString(defaults[index]));
}

void TfmCalibr::SetSimulatedMeterPort(const QString& port) {
  simulated_port_ = port;
  stored_ = Settings();
  cbInterface->setCurrentIndex(0);
  cbInterfaceChange(0);
}

void TfmCalibr::ApplySettings(const CalibrSettings& settings) {
  if (!simulated_port_.isEmpty()) {
    stored_ = settings;
    edPoints->setValue(settings.Points.toInt());
    return;
  }
  // The interface first: its change handler puts a default address that the stored one replaces.
  cbInterface->setCurrentIndex(qBound(0, settings.Interface, cbInterface->count() - 1));
  edCOM->setText(settings.Address);
  edPoints->setValue(settings.Points.toInt());
}

CalibrSettings TfmCalibr::Settings() const {
  if (!simulated_port_.isEmpty()) return {stored_.Interface, stored_.Address, edPoints->text()};
  return {cbInterface->currentIndex(), edCOM->text(), edPoints->text()};
}

// ---- opening and closing ----

void TfmCalibr::Calibration(int tag) {
  // The unit's own constants, so that a calibration changes only its kind's four. The read may
  // fail (no unit): the window opens all the same.
  ReadUnitConstants();
  Initialize();
  Tag = tag;
  host_.EnabledAll(false);
  graph_.CanClosed = false;
  graph_.showMaximized();
  graph_.Pole1->ClearAll();
  graph_.Pole1->Paint();
  graph_.show();
  show();
  raise();
}

bool TfmCalibr::ReadUnitConstants() {
  if (!host_.ReportResult(host_.link().EnsureOpen())) return false;
  std::array<std::uint8_t, ox::protocol::TEEConstThread::kSize> record{};
  if (host_.session().ReadConstants(record) != ox::protocol::Outcome::kReplied) return false;
  ox::protocol::UnitDocument& doc = host_.document();
  doc.constants = ox::protocol::DecodeConst(record.data());
  doc.has_constants = true;
  host_.DocumentChanged();
  return true;
}

void TfmCalibr::Initialize() {
  btDelete->setEnabled(false);
  btCalculate->setEnabled(false);
  edPercent->setEnabled(false);
  sGauge1->setValue(0);
  lbDAC->setText("DAC=");
  lbADC->setText("ADC=");
}

void TfmCalibr::closeEvent(QCloseEvent* event) {
  // Closed through its frame during a sweep: the sweep stops first, so meter and unit link are
  // released before the main window takes over again.
  if (ReadThread && !ReadThread->Finished()) Stop();
  CalculateTimer->stop();
  calc_pending_ = false;
  graph_.CanClosed = true;
  graph_.close();
  host_.EnabledAll(true);
  event->accept();
  emit Closed();
}

// ---- the sweep ----

void TfmCalibr::btStartStopClick() {
  if (btStartStop->text() == "Start") Start();
  else Stop();
}

void TfmCalibr::Start() {
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind) return;
  // Every number is read before anything changes, so a bad one leaves the window idle.
  double ymin = -0.1;
  if (Tag < 4) {
    // The limits the settings page shows; without them the page's field is empty.
    const ox::protocol::UnitDocument& doc = host_.document();
    if (!doc.has_settings) {
      ShowBox("Preferences", "'' is not a valid floating point value.");
      return;
    }
    ymin = -(double(ChannelLimit(doc.limits, Tag)) / kind->scale) * 1.5;
  }
  const int mode = cbInterface->currentIndex();
  std::int32_t gpib_address = 0;
  if (mode == 1) {
    const auto a = ox::app::ParseInteger(edCOM->text().toStdString());
    if (!a) {
      ShowBox("Preferences", QString("'%1' is not a valid integer value.").arg(edCOM->text()));
      return;
    }
    gpib_address = *a;
  }
  // A worker that ended by itself is replaced here (it may still be handing over its end).
  if (ReadThread) {
    while (!ReadThread->Finished()) PumpFor(1);
    ReadThread.reset();
  }

  host_.link().CloseUnitLink();  // the worker opens the unit itself
  Calc = true;
  calc_pending_ = false;
  sGauge1->setValue(0);
  for (QWidget* w : {static_cast<QWidget*>(btClose), static_cast<QWidget*>(btDelete),
                     static_cast<QWidget*>(btCalculate), static_cast<QWidget*>(edPercent)})
    w->setEnabled(false);

  Sweep.Clear();
  btStartStop->setText("Stop");

  cal::ReadThreadHooks hooks;
  hooks.synchronize = [this](const std::function<void()>& f) { Synchronize(f); };
  hooks.report = [this] { Report(); };
  hooks.post_calculate = [this] { PostCalculate(); };
  hooks.show_box = [this](const std::string& caption, const std::string& text) {
    ShowBox(QString::fromStdString(caption), QString::fromStdString(text));
  };
  hooks.ended = [this] { WorkerEnded(); };
  ReadThread = std::make_unique<cal::TReadThread>(ctx_, std::move(hooks));
  cal::TReadThread& t = *ReadThread;
  t.MinVal = 0;
  t.MaxVal = 65535;
  t.Mode = kind->mode;
  if (kind->mode != cal::TMode::Heater) t.detector = std::uint8_t(kind->detector);
  t.MaxVal = kind->max_val;
  t.Sweep = &Sweep;
  graph_.BeginSweep(Tag == 4 ? 4048 : 32768, Tag == 4 ? 2.5 : 0, ymin);
  t.DeviceMode = cal::MeterInterface(mode);
  if (mode == 1) t.GPIBAddress = gpib_address;
  else t.FPortName = edCOM->text().toStdString();
  t.Points = edPoints->value();
  t.UnitIndex = ox::protocol::FirstUnit(ctx_.bridge);
  t.Gpib = &gpib_;
  t.VisaLibrary = visa_library_;
  t.Coma = cal::DecimalFromHalf(QLocale().toString(0.5).toStdString());
  t.Start();
}

void TfmCalibr::Stop() {
  Calc = false;
  calc_pending_ = false;
  btStartStop->setText("Start");
  if (ReadThread) {
    ReadThread->Terminate();
    // The worker finishes its point, hands over its end and releases meter and link; this thread
    // keeps serving the hand-overs meanwhile. Every wait of the worker is bounded.
    const double until = ctx_.NowMs() + 500;
    while (ctx_.NowMs() < until || !ReadThread->Finished()) {
      PumpFor(1);
      if (ReadThread->Finished() && ctx_.NowMs() >= until) break;
    }
    ReadThread.reset();
  }
  btClose->setEnabled(true);
}

void TfmCalibr::PumpFor(double ms) {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ctx_.SleepMs(ms);
}

void TfmCalibr::Synchronize(const std::function<void()>& f) {
  if (QThread::currentThread() == thread()) {
    f();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  QMetaObject::invokeMethod(
      this,
      [&] {
        f();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void TfmCalibr::Report() {
  if (!ReadThread) return;
  const cal::TReadThread& t = *ReadThread;
  if (t.Points > 0) sGauge1->setValue(int(std::int64_t(t.count) * 100 / t.Points));
  // The worker has put the point into the sweep model; the graph draws the newest one.
  if (!Sweep.empty()) graph_.AddSweepPoint(Sweep.Dac().back(), Sweep.Adc().back());
  const char sep = DecimalSeparator();
  auto text = [sep](float v) { return QString::fromStdString(ox::app::FormatSingle(v, sep)); };
  graph_.ShowReadings(text(t.ADC), text(t.DAC), text(t.Agilent));
}

void TfmCalibr::PostCalculate() {
  btStartStop->setText("Start");
  for (QWidget* w : {static_cast<QWidget*>(btDelete), static_cast<QWidget*>(btCalculate),
                     static_cast<QWidget*>(edPercent), static_cast<QWidget*>(btClose)})
    w->setEnabled(true);
  // A run that ended on a fault has been reported; its points are not calculated unasked.
  calc_pending_ = Calc && ReadThread && ReadThread->Fault().empty();
}

void TfmCalibr::WorkerEnded() {
  // The constants go to the unit over the main window's link, which needs the worker's closed.
  if (calc_pending_) CalculateTimer->start();
}

void TfmCalibr::CalculateTimerTimer() {
  CalculateTimer->stop();
  if (!calc_pending_) return;
  calc_pending_ = false;
  Calculate();
}

// ---- post-processing ----

bool TfmCalibr::Fit() {
  std::string why;
  const auto fit = Sweep.Fit(&why);
  if (!fit) {
    ShowBox("Preferences", "Floating point division by zero");
    return false;
  }
  A = fit->A;
  B = fit->B;
  Error();
  return true;
}

void TfmCalibr::Error() {
  const cal::CalFit fit{A, B};
  const cal::FitError e = Sweep.Error(fit);
  lbADC->setText("ADC=" + Num(e.adc));
  lbDAC->setText("DAC=" + Num(e.dac));
  lbADC->repaint();
  lbDAC->repaint();
}

void TfmCalibr::Calculate() {
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind || !Fit()) return;
  ox::protocol::UnitDocument& doc = host_.document();
  // The other eighteen constants go back as the unit has them; without them nothing is sent
  // (a record of guessed constants would overwrite the unit's).
  if (!doc.has_constants && !ReadUnitConstants()) return;
  cal::SetKindConstants(doc.constants, *kind, cal::CalFit{A, B});
  host_.DocumentChanged();
  if (host_.ReportResult(host_.link().EnsureOpen())) host_.session().WriteConstants(ox::protocol::ConstantsToSend(doc.constants));
  Error();
}

void TfmCalibr::btCalculateClick() { Calculate(); }

void TfmCalibr::btDeleteClick() {
  if (graph_.Pole1->N() < 2) return;
  std::string why;
  const cal::DeleteResult r = Sweep.DeleteOutliers(edPercent->value(), &why);
  graph_.ShowSweep(Sweep);
  if (!r.ok) {
    ShowBox("Preferences", "Floating point division by zero");
    return;
  }
  Calculate();
}

void TfmCalibr::ShowBox(const QString& caption, const QString& text) {
  if (BoxUi* ui = host_.box_ui()) {
    ui->ShowErrorBox(caption.toStdString(), text.toStdString());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
  box.exec();
}
