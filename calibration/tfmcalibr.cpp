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
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <utility>

#include "calibration/core/meter_text.h"
#include "calibration/tfmgraph.h"
#include "ops/writes.h"
#include "plot/pole.h"
#include "protocol/document.h"
#include "ui/core/numtext.h"
#include "ui/core/unitjob.h"
#include "ui/named.h"
#include "ui/numberedit.h"
#include "ui/pagehost.h"
#include "ui/settings.h"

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
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      host_(host),
      ctx_(host.context()),
      graph_(graph),
      run_(host.context(), Access()) {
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
  CalculateTimer->setSingleShot(true);
  // The run is polled, never waited for: the window keeps painting and answering meanwhile.
  poll_timer_ = new QTimer(this);
  poll_timer_->setInterval(10);

  connect(cbInterface, &QComboBox::currentIndexChanged, this, &TfmCalibr::cbInterfaceChange);
  connect(btStartStop, &QPushButton::clicked, this, &TfmCalibr::btStartStopClick);
  connect(btCalculate, &QPushButton::clicked, this, &TfmCalibr::btCalculateClick);
  connect(btDelete, &QPushButton::clicked, this, &TfmCalibr::btDeleteClick);
  connect(CalculateTimer, &QTimer::timeout, this, &TfmCalibr::CalculateTimerTimer);
  connect(poll_timer_, &QTimer::timeout, this, &TfmCalibr::Poll);
  connect(btClose, &QPushButton::clicked, this, &QWidget::close);
}

// Going away with a Calculate owed (the window destroyed without its close, at the program's
// end): the unit may hold identity for the kind. The put-back runs as a unit operation on the
// wizard's worker, whose failures the main window shows, never as a wait on this thread; when no
// operation can start (one runs, or the main window is closing) the user is told what the unit
// may hold. Either way page 3 shows identity until the put-back has verified the old constants.
TfmCalibr::~TfmCalibr() {
  const std::optional<ox::protocol::TEEConstThread> start = run_.HandOverPutBack();
  if (!start) return;
  KeepDocumentWithUnit();
  const bool started = host_.RunUnitJob([start = *start](ox::ui::UnitJob& job) {
    ox::protocol::TEEConstThread held;
    if (!job.Report(job.link.EnsureOpen())) {
      job.Report(ox::Fail(cal::kNotRestoredText));
      return;
    }
    if (ox::Result<> r = cal::PutBackConstants(job.session, start, &held); !r) {
      job.Report(std::move(r));
      job.Report(ox::Fail(cal::kNotRestoredText));
      return;
    }
    job.doc.constants = held;
    job.doc.has_constants = true;
  });
  if (!started) host_.ReportResult(ox::Fail(cal::kNotRestoredText));
}

cal::UnitAccess TfmCalibr::Access() {
  cal::UnitAccess access;
  access.open = [this]() -> ox::Result<ox::protocol::UnitSession*> {
    if (ox::ui::UnitJob* job = job_unit_.job) {
      // The link's failures become the operation's boxes; the run adds what the unit may hold.
      if (!job->Report(job->link.EnsureOpen())) return ox::Fail("");
      return &job->session;
    }
    // The window reaches the unit only in its operations: an owed put-back of a window going
    // away is handed to the worker (the destructor), never run on this thread.
    return ox::Fail("The unit is busy with another operation.");
  };
  access.write_constants = [this](ox::protocol::UnitSession& session, ox::protocol::UnitDocument& doc) -> ox::Result<> {
    ox::ui::UnitJob* job = job_unit_.job;
    if (!job) return ox::Fail("The constants cannot be written.");
    // Page 3's SetData on the operation's document, which the main window takes when it has
    // ended: it then holds what the unit holds. A failure the user must hear of becomes a box.
    job->doc.constants = doc.constants;
    job->doc.has_constants = true;
    const ox::Result<> r = ox::ops::WriteConstantsVerified(session, job->doc, job_unit_.options);
    doc.constants = job->doc.constants;
    if (ox::ops::Tell(r)) job->Report(r);
    if (!r) return ox::Fail("");
    return {};
  };
  return access;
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
  if (Busy()) return;  // the window's last operation has not ended yet
  Initialize();
  Tag = tag;
  // Off before the read starts, so that its end leaves the wizard's controls off.
  host_.EnabledAll(false);
  // The unit's own constants, so that a calibration changes only its kind's four. The read may
  // fail (no unit): the window opens all the same.
  ReadUnitConstants();
  graph_.CanClosed = false;
  graph_.showMaximized();
  graph_.Pole1->ClearAll();
  graph_.Pole1->Paint();
  graph_.show();
  show();
  raise();
}

bool TfmCalibr::ReadUnitConstants() {
  const bool started = host_.RunUnitJob(
      [](ox::ui::UnitJob& job) {
        if (!job.Report(job.link.EnsureOpen())) return;
        std::array<std::uint8_t, ox::protocol::TEEConstThread::kSize> record{};
        if (job.session.ReadConstants(record) != ox::protocol::Outcome::kReplied) return;
        job.doc.constants = ox::protocol::DecodeConst(record.data());
        job.doc.has_constants = true;
        job.doc.constants_origin = ox::protocol::UnitDocument::Origin::kUnit;
      },
      [this](ox::ui::UnitJob&) { UnitJobEnded(); });  // the host shows the document anew
  if (!started) return false;
  unit_job_ = true;
  ApplyState();
  return true;
}

void TfmCalibr::UnitJobEnded() {
  unit_job_ = false;
  if (closing_) {  // closed meanwhile: the close ends now
    FinishClose();
    return;
  }
  // The operation's end gave the wizard's Close back; the window still owns the unit.
  host_.EnabledAll(false);
  ApplyState();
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
  if (closing_) {
    event->accept();
    return;
  }
  // A unit operation of the window is under way: the window goes now, the main window takes
  // over once it has ended (the run is the worker's until then).
  if (unit_job_) {
    closing_ = true;
    CalculateTimer->stop();
    graph_.CanClosed = true;
    graph_.close();
    ApplyState();
    event->accept();
    return;
  }
  // Closed during a sweep: the sweep ends as a stopped one does (the worker puts the unit's
  // constants back); the window goes now, the main window takes over once the worker has let
  // the unit go.
  if (run_.State() == cal::RunState::kSweeping) {
    closing_ = true;
    run_.Stop();
    graph_.CanClosed = true;
    graph_.close();
    ApplyState();
    event->accept();
    return;
  }
  // A sweep that ended by itself left identity in the unit for its Calculate: that runs now
  // rather than never, and the close ends with it.
  CalculateTimer->stop();
  if (run_.State() == cal::RunState::kCalculating && Calculate()) {
    closing_ = true;
    graph_.CanClosed = true;
    graph_.close();
    ApplyState();
    event->accept();
    return;
  }
  event->accept();
  FinishClose();
}

void TfmCalibr::FinishClose() {
  closing_ = false;
  CalculateTimer->stop();
  graph_.CanClosed = true;
  graph_.close();
  ApplyState();
  host_.EnabledAll(true);
  emit Closed();
}

// ---- the sweep ----

void TfmCalibr::btStartStopClick() {
  if (!unit_job_ && run_.State() == cal::RunState::kSweeping) Stop();
  else if (!Busy()) Start();
}

void TfmCalibr::ApplyState() {
  // While an operation runs the worker holds the run: nothing here reads it then.
  const bool sweeping = !unit_job_ && run_.State() == cal::RunState::kSweeping;
  const bool busy = Busy();
  btStartStop->setText(sweeping ? "Stop" : "Start");
  btStartStop->setEnabled(sweeping ? !run_.StopRequested() && !closing_ : !busy);
  // Close works during an operation: the window goes, the operation ends as it would have.
  btClose->setEnabled(!busy || (unit_job_ && !closing_));
  for (QWidget* w : {static_cast<QWidget*>(cbInterface), static_cast<QWidget*>(edCOM),
                     static_cast<QWidget*>(edPoints)})
    w->setEnabled(!busy);
  for (QWidget* w : {static_cast<QWidget*>(btDelete), static_cast<QWidget*>(btCalculate),
                     static_cast<QWidget*>(edPercent)})
    w->setEnabled(!busy && post_ready_);
}

void TfmCalibr::Start() {
  if (Busy()) return;
  const cal::CalKind* kind = cal::KindOfTag(Tag);
  if (!kind) return;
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
  cal::RunSetup setup;
  setup.tag = Tag;
  setup.points = edPoints->value();
  setup.meter = cal::MeterInterface(mode);
  if (mode == 1) {
    const auto a = ox::app::ParseInteger(edCOM->text().toStdString());
    if (!a) {
      ShowBox("Preferences", QString("'%1' is not a valid integer value.").arg(edCOM->text()));
      return;
    }
    setup.gpib_address = *a;
  } else {
    setup.port = edCOM->text().toStdString();
  }
  setup.gpib = &gpib_;
  setup.visa_library = visa_library_;
  setup.coma = cal::DecimalFromHalf(QLocale().toString(0.5).toStdString());
  setup.unit_index = ox::protocol::FirstUnit(ctx_.bridge);

  host_.link().CloseUnitLink();  // the worker opens the unit itself
  CalculateTimer->stop();
  sGauge1->setValue(0);
  post_ready_ = false;
  graph_.BeginSweep(Tag == 4 ? 4048 : 32768, Tag == 4 ? 2.5 : 0, ymin);
  if (const ox::Result<> r = run_.Start(setup); !r) {
    ShowBox("Calibration", QString::fromStdString(r.reason()));
    return;
  }
  shown_messages_ = 0;
  poll_timer_->start();
  ApplyState();
}

void TfmCalibr::Stop() {
  // The worker finishes its point, puts the unit's constants back and lets the unit go; the
  // poll sees its end.
  run_.Stop();
  ApplyState();
}

void TfmCalibr::Poll() {
  if (unit_job_) return;  // the worker holds the run
  const cal::CalibrationRun::Update u = run_.Poll();
  const cal::SweepModel& sweep = run_.Sweep();
  for (std::size_t i = u.first_point; i < sweep.size(); ++i) graph_.AddSweepPoint(sweep.Dac()[i], sweep.Adc()[i]);
  if (sweep.size() > u.first_point) {
    sGauge1->setValue(run_.Percent());
    const cal::CalibrationRun::Reading r = run_.LastReading();
    const char sep = DecimalSeparator();
    auto text = [sep](float v) { return QString::fromStdString(ox::app::FormatSingle(v, sep)); };
    graph_.ShowReadings(text(r.adc), text(r.dac), text(r.meter));
  }
  ShowNewMessages();
  if (u.ended) PostCalculate();
}

void TfmCalibr::PostCalculate() {
  poll_timer_->stop();
  post_ready_ = true;
  KeepDocumentWithUnit();
  // The constants go to the unit over the main window's link; the worker has closed its own.
  const bool calculate = run_.State() == cal::RunState::kCalculating;
  if (closing_) {
    // The close ends with the Calculate's operation, or now.
    if (!calculate || !Calculate()) FinishClose();
    return;
  }
  if (calculate) CalculateTimer->start();
  ApplyState();
}

void TfmCalibr::KeepDocumentWithUnit() {
  const std::optional<ox::protocol::TEEConstThread>& held = run_.HeldConstants();
  if (!held) return;
  // As far as anyone knows this is what the unit works with (identity for the kind when it may
  // hold that): page 3 shows it, so that nobody saves old values believing the unit holds them.
  ox::protocol::UnitDocument& doc = host_.document();
  doc.constants = *held;
  doc.has_constants = true;
  host_.DocumentChanged();
}

void TfmCalibr::ShowNewMessages() {
  const std::vector<cal::RunMessage>& m = run_.Messages();
  while (shown_messages_ < m.size()) {
    const cal::RunMessage& one = m[shown_messages_++];
    ShowBox(QString::fromStdString(one.caption), QString::fromStdString(one.text));
  }
}

void TfmCalibr::CalculateTimerTimer() {
  CalculateTimer->stop();
  if (!unit_job_ && run_.State() == cal::RunState::kCalculating) Calculate();
}

// ---- post-processing ----

bool TfmCalibr::Fit() {
  const ox::Result<cal::CalFit> fit = run_.Fit();
  if (!fit) {
    ShowBox("Calibration", QString::fromStdString(fit.reason() + " Nothing was written to the unit."));
    return false;
  }
  A = fit->A;
  B = fit->B;
  Error();
  return true;
}

void TfmCalibr::Error() {
  const cal::FitError e = run_.LastError();
  // Points the fit left out are counted beside its error.
  const cal::UsablePoints used = run_.Sweep().Usable();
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
  if (unit_job_ || run_.State() == cal::RunState::kSweeping) return false;
  ox::ops::WriteOptions options;
  options.verify = ReadVerifyWrites(host_.PreferencesIni());
  options.separator = DecimalSeparator();
  auto result = std::make_shared<ox::Result<>>();
  // The run is the worker's from here until the operation's end: the window reads it again only
  // in CalculateEnded.
  const bool started = host_.RunUnitJob(
      [this, options, result](ox::ui::UnitJob& job) {
        job_unit_ = {&job, options};
        *result = run_.Calculate();
        job_unit_ = {};
      },
      [this, result](ox::ui::UnitJob&) { CalculateEnded(*result); });
  if (!started) return false;
  unit_job_ = true;
  ApplyState();
  return true;
}

void TfmCalibr::CalculateEnded(const ox::Result<>& r) {
  // unit_job_ stays set while the boxes are up, so that a close meanwhile waits for the end.
  if (const std::optional<cal::CalFit>& fit = run_.LastFit()) {
    A = fit->A;
    B = fit->B;
    Error();
  }
  KeepDocumentWithUnit();
  if (!r && !r.reason().empty()) ShowBox("Calibration", QString::fromStdString(r.reason()));
  ShowNewMessages();
  UnitJobEnded();
}

void TfmCalibr::btCalculateClick() {
  if (!Busy()) Calculate();
}

void TfmCalibr::btDeleteClick() {
  if (Busy() || graph_.Pole1->N() < 2) return;
  const ox::Result<> r = run_.DeleteOutliers(edPercent->value());
  graph_.ShowSweep(run_.Sweep());
  if (!r) {
    ShowBox("Calibration", QString::fromStdString(r.reason()));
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
