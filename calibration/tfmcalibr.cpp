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
  // Long texts (a fit that left points out) elide instead of widening the narrow window.
  for (QLabel* l : {lbDAC, lbADC}) {
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setMinimumWidth(0);
  }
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
  doc.constants_origin = ox::protocol::UnitDocument::Origin::kUnit;
  host_.DocumentChanged();
  return true;
}

void TfmCalibr::Initialize() {
  btDelete->setEnabled(false);
  btCalculate->setEnabled(false);
  edPercent->setEnabled(false);
  sGauge1->setValue(0);
  SetErrorLabel(lbDAC, "DAC=");
  SetErrorLabel(lbADC, "ADC=");
  post_ready_ = false;
}

void TfmCalibr::closeEvent(QCloseEvent* event) {
  // A Stop further down the stack is waiting for the worker: it closes the window when it is
  // done (this close must not pull the window from under it).
  if (stop_waiting_) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  // Closed through its frame during a sweep: the sweep stops first, so meter and unit link are
  // released (and the unit's constants put back) before the main window takes over again.
  if (ReadThread) Stop();
  // A sweep that ended by itself left identity in the unit for its Calculate: that runs now
  // rather than never.
  if (calc_pending_) CalculateTimerTimer();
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
  switch (state_) {
    case RunState::kIdle: Start(); break;
    case RunState::kRunning: Stop(); break;
    case RunState::kStopping: break;  // the worker is ending; its end decides
  }
}

void TfmCalibr::ApplyState() {
  const bool idle = state_ == RunState::kIdle;
  btStartStop->setText(state_ == RunState::kRunning ? "Stop" : "Start");
  btStartStop->setEnabled(state_ != RunState::kStopping);
  btClose->setEnabled(idle);
  for (QWidget* w : {static_cast<QWidget*>(btDelete), static_cast<QWidget*>(btCalculate),
                     static_cast<QWidget*>(edPercent)})
    w->setEnabled(idle && post_ready_);
}

void TfmCalibr::Start() {
  if (state_ != RunState::kIdle) return;
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind) return;
  // A fit needs two points at least; fewer would end in a division by zero after the sweep.
  if (edPoints->value() < 2) {
    ShowBox("Calibration", "N Points must be at least 2.");
    return;
  }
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
  // A worker that ended by itself is replaced here (it may still be handing over its end);
  // meanwhile the window counts as stopping, so no press starts a second one.
  if (ReadThread) {
    state_ = RunState::kStopping;
    ApplyState();
    cal::TReadThread* old = ReadThread.get();
    while (!old->Finished()) PumpFor(1);
    old->WaitFor();
    ReadThread.reset();
    state_ = RunState::kIdle;
  }
  // The previous sweep's Calculate, if its timer has not fired yet: the unit holds identity for
  // it, and this run must read the fitted constants as its start, not identity.
  if (calc_pending_) CalculateTimerTimer();

  host_.link().CloseUnitLink();  // the worker opens the unit itself
  Calc = true;
  calc_pending_ = false;
  CalculateTimer->stop();
  sGauge1->setValue(0);
  post_ready_ = false;
  state_ = RunState::kRunning;
  ApplyState();

  Sweep.Clear();
  Sweep.SetFilter(cal::FilterOfKind(*kind));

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
  if (stop_waiting_) return;  // one Stop waits; a second press has nothing to add
  if (!ReadThread) {
    state_ = RunState::kIdle;
    ApplyState();
    return;
  }
  // Once PostCalculate has run the worker's end is decided (calculate, or put the constants
  // back); a Stop then only waits for it.
  if (state_ == RunState::kRunning) {
    Calc = false;
    calc_pending_ = false;
  }
  state_ = RunState::kStopping;
  ApplyState();
  stop_waiting_ = true;
  // The worker held here, not through ReadThread: nothing may swap it while this waits.
  cal::TReadThread* t = ReadThread.get();
  t->Terminate();
  // The worker finishes its point, hands over its end, puts the constants back and releases
  // meter and link; this thread keeps serving the hand-overs meanwhile. Every wait of the worker
  // is bounded.
  const double until = ctx_.NowMs() + 500;
  while (ctx_.NowMs() < until || !t->Finished()) {
    PumpFor(1);
    if (t->Finished() && ctx_.NowMs() >= until) break;
  }
  t->WaitFor();
  ReadThread.reset();
  stop_waiting_ = false;
  state_ = RunState::kIdle;
  ApplyState();
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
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
  // From here the worker's end is decided; it still puts back constants and releases the link.
  if (state_ == RunState::kRunning) state_ = RunState::kStopping;
  post_ready_ = true;
  ApplyState();
  cal::TReadThread* t = ReadThread.get();
  // A run that ended on a fault is reported by the worker; its points are not calculated unasked.
  // A sweep whose points give no fit is not either: the worker then puts the constants back and
  // says why in the same box.
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  calc_pending_ = t && kind && cal::DecideCalculation(*t, Sweep, *kind, Calc);
}

void TfmCalibr::KeepDocumentWithUnit(const cal::TReadThread& t) {
  ox::protocol::UnitDocument& doc = host_.document();
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  switch (t.LeftInUnit()) {
    case cal::TReadThread::UnitConstants::kRestored:
      doc.constants = t.StartConstants();
      doc.has_constants = true;
      break;
    case cal::TReadThread::UnitConstants::kNotRestored:
      doc.constants = t.StartConstants();
      doc.has_constants = true;
      DocumentHoldsIdentity();
      return;
    default:
      return;
  }
  host_.DocumentChanged();
}

void TfmCalibr::DocumentHoldsIdentity() {
  // As far as anyone knows the unit works with identity for the kind: page 3 shows it, so that
  // nobody saves the old values believing the unit holds them.
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind) return;
  ox::protocol::UnitDocument& doc = host_.document();
  const std::array<float*, 4> m = cal::KindMembers(doc.constants, *kind);
  *m[0] = 1, *m[1] = 0, *m[2] = 1, *m[3] = 0;
  host_.DocumentChanged();
}

void TfmCalibr::WorkerEnded() {
  if (ReadThread) KeepDocumentWithUnit(*ReadThread);
  // Idle now unless a Stop waits for the thread's end (it makes the window idle itself).
  if (!stop_waiting_) {
    state_ = RunState::kIdle;
    ApplyState();
  }
  // The constants go to the unit over the main window's link, which needs the worker's closed.
  if (calc_pending_) CalculateTimer->start();
}

void TfmCalibr::CalculateTimerTimer() {
  CalculateTimer->stop();
  // A wait for the worker is under way (a close of the window): the Calculate stays pending,
  // and the close runs it once the wait is over.
  if (!calc_pending_ || state_ != RunState::kIdle) return;
  calc_pending_ = false;
  if (Calculate()) return;
  // The worker left identity in the unit for this Calculate to replace, and it did not.
  ShowBox("Calibration",
          "The fitted constants did not reach the unit: it may hold slope 1 and intercept 0 for this quantity "
          "until it restarts. Do not save its constants to EEPROM.");
  DocumentHoldsIdentity();
}

// ---- post-processing ----

bool TfmCalibr::Fit() {
  std::string why;
  const auto fit = Sweep.Fit(&why);
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!fit || (kind && !cal::KindConstantsFit(*fit, *kind, &why))) {
    ShowBox("Calibration", QString::fromStdString(why + " Nothing was written to the unit."));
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
  // Points the fit left out are counted beside its error.
  const cal::UsablePoints used = Sweep.Usable();
  auto left_out = [](int n) { return n ? QString(" (%1 left out)").arg(n) : QString(); };
  SetErrorLabel(lbADC, "ADC=" + Num(e.adc) + left_out(used.adc_left_out));
  SetErrorLabel(lbDAC, "DAC=" + Num(e.dac) + left_out(used.bad_readings));
  lbADC->repaint();
  lbDAC->repaint();
}

void TfmCalibr::SetErrorLabel(QLabel* label, const QString& text) {
  const int width = label->contentsRect().width();
  label->setText(width > 0 ? label->fontMetrics().elidedText(text, Qt::ElideRight, width) : text);
  label->setToolTip(text);
}

bool TfmCalibr::Calculate() {
  if (state_ != RunState::kIdle) return false;  // the worker still owns the unit
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind || !Fit()) return false;
  ox::protocol::UnitDocument& doc = host_.document();
  // The other eighteen constants go back as the unit has them; without them nothing is sent
  // (a record of guessed constants would overwrite the unit's).
  if (!doc.has_constants && !ReadUnitConstants()) return false;
  cal::SetKindConstants(doc.constants, *kind, cal::CalFit{A, B});
  host_.DocumentChanged();
  const bool sent = host_.WriteConstants();
  Error();
  return sent;
}

void TfmCalibr::btCalculateClick() { Calculate(); }

void TfmCalibr::btDeleteClick() {
  if (state_ != RunState::kIdle || graph_.Pole1->N() < 2) return;
  std::string why;
  const cal::DeleteResult r = Sweep.DeleteOutliers(edPercent->value(), &why);
  graph_.ShowSweep(Sweep);
  if (!r.ok) {
    ShowBox("Calibration", QString::fromStdString(why + " Nothing was written to the unit."));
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
