// Calibration window: meter interface, address and number of points, the sweep's Start/Stop
// with its measurement thread, the automatic Calculate when a sweep has ended, Delete of
// outlying points, the two fits with their errors, and the four constants of the kind written
// into the unit document and sent to the unit. The sweep's points live in the calibration core's
// model; the graph window only draws them. The main window is reached through PageHost only.
#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "calibration/core/fit.h"
#include "calibration/core/gpib.h"
#include "calibration/core/readthread.h"
#include "calibration/core/sweepmodel.h"
#include "platform/context.h"
#include "ui/settings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class PageHost;
class TfmGraph;

class TfmCalibr : public QWidget, public CalibrSettingsHolder {
  Q_OBJECT

 public:
  // The host (document, session, link, EnabledAll, boxes) and the graph window must outlive the
  // window (the owner of the windows makes them first).
  TfmCalibr(PageHost& host, TfmGraph& graph, QWidget* parent = nullptr);
  ~TfmCalibr() override;  // stops a running sweep first
  // LoadGpib of program start: binds the GPIB library named in the settings (stays unbound when
  // it is absent or incomplete) and keeps the VISA library's name for when VISA is chosen.
  void LoadMeterLibraries(const MeterLibraries& libraries);

  // The meter settings Preferences.ini keeps, into the window (an interface index out of range
  // is taken as the nearest one) and out of it.
  void ApplySettings(const CalibrSettings& settings) override;
  CalibrSettings Settings() const override;
  // The simulated meter's port (--simulate): the COM address the window starts with and
  // returns to, instead of "COM1"; Preferences.ini keeps the user's own address meanwhile.
  void SetSimulatedMeterPort(const QString& port);

  // The calibration kind, copied from the calibration page's button: 0 channel 1 U, 1 channel 1
  // I, 2 channel 2 U, 3 channel 2 I, 4 heater.
  int Tag = 0;
  std::array<float, 2> A{};  // slopes: [0] DAC fit, [1] ADC fit
  std::array<float, 2> B{};  // intercepts
  bool Calc = false;         // calculate when the sweep has ended (set by Start, cleared by Stop)
  std::unique_ptr<ox::calibration::TReadThread> ReadThread;
  // The sweep's points: filled at every point, read by the fits, thinned by Delete.
  ox::calibration::SweepModel Sweep;

  QGroupBox* sGroupBox1 = nullptr;
  QLabel* sLabel3 = nullptr;
  QComboBox* cbInterface = nullptr;
  QLabel* sLabel1 = nullptr;
  QLineEdit* edCOM = nullptr;
  QLabel* sLabel2 = nullptr;
  QSpinBox* edPoints = nullptr;
  QPushButton* btStartStop = nullptr;
  QProgressBar* sGauge1 = nullptr;
  QGroupBox* sGroupBox2 = nullptr;
  QSpinBox* edPercent = nullptr;
  QLabel* sLabel5 = nullptr;
  QPushButton* btDelete = nullptr;
  QPushButton* btCalculate = nullptr;
  QGroupBox* sGroupBox3 = nullptr;
  QLabel* lbDAC = nullptr;
  QLabel* lbADC = nullptr;
  QPushButton* btClose = nullptr;
  QTimer* CalculateTimer = nullptr;

  // The run state. Idle: Start starts a sweep. Running: Stop stops it. Stopping: the worker's end
  // is under way (Stop waits for it, or the sweep has ended and the worker releases meter and
  // link); presses of Start/Stop are ignored and a close is done once the worker has ended.
  enum class RunState { kIdle, kRunning, kStopping };
  RunState State() const { return state_; }

  // Post-process controls off, gauge 0, error labels cleared.
  void Initialize();
  // The worker's end of sweep, in this thread: idle again; the automatic Calculate follows once
  // the worker has released the unit link.
  void PostCalculate();
  // Both fits with their errors; false (after the floating-point error box) when a curve has
  // fewer than two distinct values.
  bool Fit();
  void Error();

 signals:
  // The window has closed (the main window takes over again).
  void Closed();

 public slots:
  // The calibration page's five buttons: open the windows for the kind `tag`.
  void Calibration(int tag);
  void cbInterfaceChange(int index);
  void btStartStopClick();
  void CalculateTimerTimer();
  void btCalculateClick();
  void btDeleteClick();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void Start();
  void Stop();
  void Report();       // the worker's per-point report
  void WorkerEnded();  // the worker has released meter and link
  // True when the fitted constants were sent to the unit.
  bool Calculate();
  // The unit's constants into the document (the kind's four change, the other eighteen are the
  // unit's); false when the unit did not answer.
  bool ReadUnitConstants();
  // The worker's synchronous hand-over: runs f in this thread while the worker waits.
  void Synchronize(const std::function<void()>& f);
  // Pumps events for about `ms` on the context's clock, in short steps.
  void PumpFor(double ms);
  void ShowBox(const QString& caption, const QString& text);
  // The controls as the run state wants them.
  void ApplyState();
  // An error label's text, elided to the label's width; the whole text is its tooltip.
  void SetErrorLabel(QLabel* label, const QString& text);
  // The unit document after a run that was not calculated: what the worker left in the unit.
  void KeepDocumentWithUnit(const ox::calibration::TReadThread& t);
  // The kind's four constants in the document as identity: what the unit may hold when neither
  // the fit nor the start constants reached it.
  void DocumentHoldsIdentity();

  PageHost& host_;
  ox::Context ctx_;
  TfmGraph& graph_;
  ox::calibration::GpibLibrary gpib_;
  std::string visa_library_ = ox::calibration::kDefaultVisaLibrary;
  bool calc_pending_ = false;  // PostCalculate asked for the automatic Calculate
  RunState state_ = RunState::kIdle;
  bool stop_waiting_ = false;  // a Stop is waiting for the worker (further down the stack)
  bool close_pending_ = false; // the window was closed while a Stop waited
  bool post_ready_ = false;    // a sweep has ended: the post-process controls are usable
  QString simulated_port_;
  CalibrSettings stored_;      // as read from Preferences.ini (kept while simulating)
};
