/*
 * Runs a calibration sweep of one kind and turns the measured points into the unit's calibration
 * constants. Start checks its inputs, lays out two curves on the graph window's plot (curve 1 is
 * DAC against the meter, curve 2 is ADC against the meter) and starts a TReadThread worker. The
 * worker calls back through hooks that Synchronize runs on this window's thread: Report adds
 * points, and PostCalculate and WorkerEnded close the run. Once the worker has ended,
 * CalculateTimer calls Calculate. Calculate fits both curves, writes four constants into the main
 * window's fields and sends them to the unit. SetWindows must come before Calibration, because a
 * null graph makes Start do nothing.
 */
#include "app/tfmcalibr.h"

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
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include "app/core/numtext.h"
#include "app/named.h"
#include "app/numberedit.h"
#include "app/page3_constants.h"
#include "app/tfmgraph.h"
#include "app/tfmmain.h"
#include "calibration/core/meter_text.h"
#include "plot/pole.h"

namespace cal = ox::calibration;

namespace {

// Formats with the application's decimal separator, so the error labels and the constant fields
// use the same separator the main window parses.
QString Num(double v) { return QString::fromStdString(ox::app::FormatNumber(v, DecimalSeparator())); }

// The limit field whose value sets the vertical view of each channel kind.
const char* const kLimitField[4] = {"edCH1MAXU", "edCH1MAXI", "edCH2MAXU", "edCH2MAXI"};

}  // namespace

TfmCalibr::TfmCalibr(const ox::Context& ctx, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ctx_(ctx) {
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
  // The 200 is in the context clock's time and is converted to real milliseconds; this is the
  // pause between the worker's end and the calculation.
  CalculateTimer->setInterval(int(ctx_.clock->ToRealMs(200)));

  // The handler also fires on the setCurrentIndex calls in ApplySettings and
  // SetSimulatedMeterPort, and each time it overwrites the address field.
  connect(cbInterface, &QComboBox::currentIndexChanged, this, &TfmCalibr::cbInterfaceChange);
  connect(btStartStop, &QPushButton::clicked, this, &TfmCalibr::btStartStopClick);
  connect(btCalculate, &QPushButton::clicked, this, &TfmCalibr::btCalculateClick);
  connect(btDelete, &QPushButton::clicked, this, &TfmCalibr::btDeleteClick);
  connect(CalculateTimer, &QTimer::timeout, this, &TfmCalibr::CalculateTimerTimer);
  // Close runs closeEvent, so the button and the window frame share the same teardown.
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);
}

TfmCalibr::~TfmCalibr() {
  // Hooks capture this, so a sweep still running is stopped before the window's members go away.
  if (ReadThread) Stop();
}

// Either pointer may stay null. Start returns without a graph, Calculate returns without a main
// window, and the other uses check before touching them.
void TfmCalibr::SetWindows(TfmMain* main, TfmGraph* graph) {
  main_ = main;
  graph_ = graph;
}

// An empty name leaves the current library. gpib_ is handed to each worker by pointer and
// visa_library_ by value.
void TfmCalibr::LoadMeterLibraries(const MeterLibraries& libraries) {
  if (!libraries.GpibLibrary.isEmpty()) gpib_.Load(libraries.GpibLibrary.toStdString());
  if (!libraries.VisaLibrary.isEmpty()) visa_library_ = libraries.VisaLibrary.toStdString();
}

// Index -1, which a cleared combo reports, is ignored. Example: index 1 shows "GPIB Address" and
// "22"; index 0 shows the simulated port, when one is set, instead of "COM1".
void TfmCalibr::cbInterfaceChange(int index) {
  static const char* const labels[] = {"COM Port", "GPIB Address", "Visa Name"};
  static const char* const defaults[] = {"COM1", "22", "V7_78"};
  if (index < 0 || index > 2) return;
  sLabel1->setText(labels[index]);
  edCOM->setText(index == 0 && !simulated_port_.isEmpty() ? simulated_port_ : QString(defaults[index]));
}

// simulated_port_ is set before Settings() is called, so the interface and address already in
// stored_ survive and only the point count is refreshed. Settings() then hands back those stored
// values rather than the simulated port.
void TfmCalibr::SetSimulatedMeterPort(const QString& port) {
  simulated_port_ = port;
  stored_ = Settings();
  cbInterface->setCurrentIndex(0);
  cbInterfaceChange(0);
}

// With a simulated port, the file's interface and address only go into stored_, so the controls
// keep COM and the simulated port. toInt on text that is not a number gives 0.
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
  // Points comes from the spin box's shown text, for example "200", which keeps the file's string
  // form.
  if (!simulated_port_.isEmpty()) return {stored_.Interface, stored_.Address, edPoints->text()};
  return {cbInterface->currentIndex(), edCOM->text(), edPoints->text()};
}

// ---- opening and closing ----

void TfmCalibr::Calibration(int tag) {
  // The page's read may fail (no unit): the window opens all the same.
  if (main_) main_->Constants->btGetCalibrDataClick();
  // A new calibration has no points yet, so the post-processing controls start disabled.
  Initialize();
  Tag = tag;
  // The main window's commands stay off while this window is open; closeEvent turns them back on.
  if (main_) main_->EnabledAll(false);
  if (graph_) {
    // TfmGraph ignores close requests until closeEvent here sets CanClosed.
    graph_->CanClosed = false;
    graph_->showMaximized();
    graph_->Pole1->ClearAll();
    graph_->Pole1->Paint();
    graph_->show();
  }
  show();
  raise();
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
  // Clearing the pending flag keeps a queued calculation from sending constants after the window
  // has closed.
  CalculateTimer->stop();
  calc_pending_ = false;
  if (graph_) {
    graph_->CanClosed = true;
    graph_->close();
  }
  if (main_) {
    main_->EnabledAll(true);
    main_->activateWindow();
  }
  event->accept();
}

// ---- the sweep ----

void TfmCalibr::btStartStopClick() {
  // The caption is the run state: Start sets "Stop", while Stop and PostCalculate set "Start".
  if (btStartStop->text() == "Start") Start();
  else Stop();
}

void TfmCalibr::Start() {
  // An unknown tag yields a null kind and the click does nothing.
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind || !graph_) return;
  // Every number is read before anything changes, so a bad one leaves the window idle.
  const char sep = DecimalSeparator();
  double ymin = -0.1;
  // Channel kinds (tags 0 to 3) put the plot's lower limit at 1.5 times the scaled limit field,
  // below zero. Example: limit 10 and scale 2 give -7.5. The heater keeps -0.1.
  if (Tag < 4) {
    QLineEdit* limit = main_ ? main_->findChild<QLineEdit*>(kLimitField[Tag]) : nullptr;
    const QString text = limit ? limit->text() : QString();
    const auto v = ox::app::ParseNumber(text.toStdString(), sep);
    if (!v) {
      ShowBox("Preferences", QString("'%1' is not a valid floating point value.").arg(text));
      return;
    }
    ymin = -(*v / kind->scale) * 1.5;
  }
  const int mode = cbInterface->currentIndex();
  std::int32_t gpib_address = 0;
  // Only GPIB needs a number. COM and VISA pass the field's text as the port name.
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
    // Events are served while waiting, because the worker may be blocked in Synchronize until this
    // thread runs its queued call. Without that it could never finish.
    while (!ReadThread->Finished()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(1);
    }
    ReadThread.reset();
  }

  if (main_) main_->Link.CloseUnitLink();  // the worker opens the unit itself
  // Calc marks a run under way. Stop clears it, so PostCalculate then leaves calc_pending_ false.
  Calc = true;
  calc_pending_ = false;
  sGauge1->setValue(0);
  // Close stays disabled for the whole sweep. Stop and PostCalculate enable it again.
  for (QWidget* w : {static_cast<QWidget*>(btClose), static_cast<QWidget*>(btDelete),
                     static_cast<QWidget*>(btCalculate), static_cast<QWidget*>(edPercent)})
    w->setEnabled(false);

  ox::plot::TPole* pole = graph_->Pole1;
  // After ClearAll, the two AddNewLine calls create curves 1 and 2. Report, CurvePoints and
  // SetCurvePoints address the curves by these indexes.
  pole->ClearAll();
  pole->AddNewLine();
  auto& dac = *pole->CurveBlock()[1];
  dac.Color = 0x008000;  // green
  dac.solid = true;
  dac.Visible = true;
  dac.Name = u"X=DAC Y=HP";
  pole->AddNewLine();
  auto& adc = *pole->CurveBlock()[2];
  adc.Color = 0xFF0000;  // blue, in blue-green-red order
  adc.solid = true;
  adc.Visible = true;
  adc.Name = u"X=ADC Y=HP";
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
  // The heater mode gets no detector.
  if (kind->mode != cal::TMode::Heater) t.detector = std::uint8_t(kind->detector);
  t.MaxVal = kind->max_val;
  pole->SetX0(Tag == 4 ? 4048 : 32768);
  pole->SetXmin(-2);
  pole->SetY0(Tag == 4 ? 2.5 : 0);
  pole->SetYmin(ymin);
  pole->ScaleHorizontHigh();
  pole->ScaleHorizontLow();
  pole->ScaleVerticalHigh();
  pole->ScaleVerticalLow();
  pole->Paint();
  // The combo's order maps straight onto the interface: 0 COM, 1 GPIB, 2 VISA.
  t.DeviceMode = cal::MeterInterface(mode);
  if (mode == 1) t.GPIBAddress = gpib_address;
  else t.FPortName = edCOM->text().toStdString();
  t.Points = edPoints->value();
  t.UnitIndex = ox::protocol::FirstUnit(ctx_.bridge);
  t.Gpib = &gpib_;
  t.VisaLibrary = visa_library_;
  // The worker gets the decimal character the locale uses when it writes 0.5.
  t.Coma = cal::DecimalFromHalf(QLocale().toString(0.5).toStdString());
  t.Start();
}

void TfmCalibr::Stop() {
  // Calc is cleared before the wait, so a PostCalculate run during the wait leaves no calculation
  // pending.
  Calc = false;
  calc_pending_ = false;
  btStartStop->setText("Start");
  if (ReadThread) {
    ReadThread->Terminate();
    // The worker finishes its point, hands over its end and releases meter and link; this thread
    // keeps serving the hand-overs meanwhile. Every wait of the worker is bounded.
    const double until = ctx_.NowMs() + 500;
    // Events are served for at least 500 ms of context time and then until the worker reports
    // Finished. Example: a worker done at 120 ms is still kept until 500 ms.
    while (ctx_.NowMs() < until || !ReadThread->Finished()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(1);
      if (ReadThread->Finished() && ctx_.NowMs() >= until) break;
    }
    // The worker is destroyed only after Finished, so none of its hooks can still be queued
    // against it.
    ReadThread.reset();
  }
  btClose->setEnabled(true);
}

void TfmCalibr::Synchronize(const std::function<void()>& f) {
  // A call already on the window's thread runs inline; waiting on itself would block forever.
  if (QThread::currentThread() == thread()) {
    f();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The queued lambda uses the worker's stack variables by reference. This holds because the
  // worker does not return until done is set.
  QMetaObject::invokeMethod(
      this,
      [&] {
        f();
        // done is set under the lock, so the waiting worker cannot miss the notify.
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void TfmCalibr::Report() {
  if (!graph_ || !ReadThread) return;
  const cal::TReadThread& t = *ReadThread;
  // Example: count 50 of 200 points gives 25 percent. The 64-bit product keeps count*100 from
  // overflowing, and 0 points skips the division.
  if (t.Points > 0) sGauge1->setValue(int(std::int64_t(t.count) * 100 / t.Points));
  ox::plot::TPole* pole = graph_->Pole1;
  // N() >= 2 means both curves exist. The DAC point goes into curve 1 by growing its 1-based
  // array. The ADC point goes through AddPointtoLastLine, because curve 2 is the last line.
  if (pole->N() >= 2) {
    ox::plot::TCurve& dac = *pole->CurveBlock()[1];
    const int n = dac.Number() + 1;
    dac.SetNumber(n);
    dac.Point[n].X = t.DAC;
    dac.Point[n].Y = t.Agilent;
    pole->Paint();
    pole->AddPointtoLastLine(t.ADC, t.Agilent);
  }
  const char sep = DecimalSeparator();
  // Graph status panels 0, 1 and 2 show the latest ADC, DAC and meter readings.
  graph_->Panels[0]->setText("ADC=" + QString::fromStdString(ox::app::FormatSingle(t.ADC, sep)));
  graph_->Panels[1]->setText("DAC=" + QString::fromStdString(ox::app::FormatSingle(t.DAC, sep)));
  graph_->Panels[2]->setText("HP=" + QString::fromStdString(ox::app::FormatSingle(t.Agilent, sep)));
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
  // Stopping the timer makes it fire once per run. The flag is checked again because Stop, Start
  // or closeEvent may have cleared it meanwhile.
  CalculateTimer->stop();
  if (!calc_pending_) return;
  calc_pending_ = false;
  Calculate();
}

// ---- post-processing ----

std::vector<cal::CalPoint> TfmCalibr::CurvePoints(int curve) const {
  std::vector<cal::CalPoint> out;
  const ox::plot::TPole* pole = graph_ ? graph_->Pole1 : nullptr;
  // No graph, or a curve that is not there, gives an empty list. Points are copied from indexes 1
  // to Number().
  if (!pole || pole->N() < curve) return out;
  const ox::plot::TCurve& c = *const_cast<ox::plot::TPole*>(pole)->CurveBlock()[curve];
  for (int i = 1; i <= c.Number(); ++i) out.push_back({c.Point[i].X, c.Point[i].Y});
  return out;
}

void TfmCalibr::SetCurvePoints(int curve, const std::vector<cal::CalPoint>& points) {
  // The caller must make sure the graph and the curve exist; btDeleteClick checks N() first.
  ox::plot::TCurve& c = *graph_->Pole1->CurveBlock()[curve];
  c.SetNumber(int(points.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    c.Point[i + 1].X = points[i].x;
    c.Point[i + 1].Y = points[i].y;
  }
}

bool TfmCalibr::Fit() {
  std::string why;
  // The fit uses both curves together. On failure, A, B and the error labels keep their last
  // values.
  const auto fit = cal::Fit(CurvePoints(1), CurvePoints(2), &why);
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
  const cal::FitError e = cal::Error(CurvePoints(1), CurvePoints(2), fit);
  lbADC->setText("ADC=" + Num(e.adc));
  lbDAC->setText("DAC=" + Num(e.dac));
  // repaint draws the labels at once rather than at the next event pass.
  lbADC->repaint();
  lbDAC->repaint();
}

void TfmCalibr::Calculate() {
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  // Fit shows its own message on failure. A missing main window stops the calculation before any
  // field is written.
  if (!kind || !Fit() || !main_) return;
  const std::array<double, 4> v = cal::KindConstants(cal::CalFit{A, B}, *kind);
  const std::string_view names[4] = {kind->slope, kind->inter, kind->dac_slope, kind->dac_inter};
  for (int i = 0; i < 4; ++i) {
    // The four fields are found by the names the kind gives; a name with no field is skipped.
    if (auto* edit = main_->findChild<QLineEdit*>(QString::fromUtf8(names[i].data(), int(names[i].size()))))
      ShowNumber(edit, Num(v[i]));
  }
  // This sends the constants over the main window's link. That is why the automatic calculation
  // waits until the worker, and with it the worker's link, has ended.
  main_->Constants->btSetCalibrDataClick();
  Error();
}

void TfmCalibr::btCalculateClick() { Calculate(); }

void TfmCalibr::btDeleteClick() {
  if (!graph_ || graph_->Pole1->N() < 2) return;
  auto dac = CurvePoints(1);
  auto adc = CurvePoints(2);
  std::string why;
  // edPercent gives the share of points to drop. The trimmed curves are written back and repainted
  // even when the deletion reports failure; only success goes on to Calculate.
  const cal::DeleteResult r = cal::DeleteOutliers(dac, adc, edPercent->value(), &why);
  SetCurvePoints(1, dac);
  SetCurvePoints(2, adc);
  graph_->Pole1->Paint();
  if (!r.ok) {
    ShowBox("Preferences", "Floating point division by zero");
    return;
  }
  Calculate();
}

void TfmCalibr::ShowBox(const QString& caption, const QString& text) {
  // When the main window has a page UI, messages go through it; otherwise a modal box is shown
  // over this window.
  if (main_ && main_->PageUi) {
    main_->PageUi->ShowErrorBox(caption.toStdString(), text.toStdString());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
  box.exec();
}
